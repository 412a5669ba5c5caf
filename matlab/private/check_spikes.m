function check_spikes(caller, spikes)
% CHECK_SPIKES(CALLER, SPIKES) refuses anything but plastnet's spike times,
% a real 2-by-S double array (times; 1-based neuron indices), with the
% error CALLER:badInput.
if ~isa(spikes, 'double') || ~isreal(spikes) || issparse(spikes) || ndims(spikes) ~= 2 || size(spikes, 1) ~= 2
  error([caller ':badInput'], 'SPIKES must be a real 2-by-S double array (times; 1-based neuron indices)');
end
end
