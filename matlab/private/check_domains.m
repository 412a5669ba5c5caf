function check_domains(p, t, caller)
  % CHECK_DOMAINS(P, T, CALLER) raises CALLER:badValue naming the first entry
  % of P outside its domain in the parameter table T (see PARAMETER_TABLE).
  % Comparisons with another entry read that entry's value in P.
  for k = 1:numel(t.names)
    value = p(t.positions(k));
    for condition = t.domains{k}
      [ok, wanted] = holds(condition{1}, value, p, t);
      if ~ok
        error([caller ':badValue'], '%s: %s (element %d) must be %s, got %g', ...
              caller, t.names{k}, t.positions(k), wanted, value);
      end
    end
  end
end

function [ok, wanted] = holds(condition, value, p, t)
  switch condition
    case 'finite'
      ok = isfinite(value);
      wanted = 'finite';
    case 'whole'
      ok = isfinite(value) && value == fix(value);
      wanted = 'a whole number';
    otherwise
      parts = regexp(condition, '^(<=|>=|<|>)(.+)$', 'tokens', 'once');
      if isempty(parts)
        error('parameter_table:badTable', 'unknown condition "%s"', condition);
      end
      [op, bound] = deal(parts{1}, parts{2});
      limit = str2double(bound);
      wanted = [op ' ' bound];
      if isnan(limit)
        limit = p(t.positions(strcmp(t.names, bound)));
        wanted = sprintf('%s %s (%g)', op, bound, limit);
      end
      switch op
        case '<',  ok = value < limit;
        case '<=', ok = value <= limit;
        case '>',  ok = value > limit;
        case '>=', ok = value >= limit;
      end
  end
end
