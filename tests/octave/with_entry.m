function Q = with_entry(P, index, value)
  % Q = WITH_ENTRY(P, INDEX, VALUE) is P with entry INDEX set to VALUE.
  Q = P;
  Q(index) = value;
end
