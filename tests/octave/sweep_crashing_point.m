function result = sweep_crashing_point(point)
  % sweep_network_point, but seed 12 ends its process, as a crash would.
  if point.seed == 12
    exit(3);
  end
  result = sweep_network_point(point);
end
