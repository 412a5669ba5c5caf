function p = set_named_entries(p, args, names, positions, caller)
  % P = SET_NAMED_ENTRIES(P, ARGS, NAMES, POSITIONS, CALLER) sets the entries
  % of P named in the name-value pairs ARGS: NAMES(k) (any case) is entry
  % POSITIONS(k). Errors carry the identifiers CALLER:badArguments,
  % CALLER:unknownName and CALLER:badValue. Shared by SIMPARAMS and
  % SOLVERPARAMS.
  if mod(numel(args), 2) ~= 0
    error([caller ':badArguments'], '%s: parameters come in name-value pairs', caller);
  end
  for k = 1:2:numel(args)
    name = args{k};
    value = args{k + 1};
    if ~ischar(name)
      error([caller ':badArguments'], '%s: argument %d must be a parameter name', caller, k);
    end
    hit = find(strcmpi(name, names));
    if isempty(hit)
      error([caller ':unknownName'], '%s: unknown parameter ''%s''; known: %s', ...
            caller, name, strjoin(names, ', '));
    end
    if ~isnumeric(value) || ~isscalar(value) || ~isreal(value)
      error([caller ':badValue'], '%s: %s must be a real numeric scalar', caller, names{hit});
    end
    p(positions(hit)) = double(value);
  end
end

