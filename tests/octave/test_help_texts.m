function test_help_texts()
  % Every module has a help text beside its MEX file: `help <module>` prints
  % it, the MEX (not the help file) is what runs, each parameter table names
  % the entries at the positions the constructors use, and the example of
  % every help text runs as written.
  modules = {
    % name                  call signature fragment
    'plastnet',             '= PLASTNET(P, SEED, BIAS, NOISED, W0)'
    'eif_stationary',       '= EIF_STATIONARY(SP, GIN, MUIN, SIGMA2, WGRID)'
    'eif_isi_transform',    '= EIF_ISI_TRANSFORM(SP, MUIN, SIGMA2, FREQS)'
    'eif_linear_response',  '= EIF_LINEAR_RESPONSE(SP, GIN, MUIN, SIGMA2'
    'eif_discrete',         '= EIF_DISCRETE(SP, MUIN, SIGMA2, DT, RAMP, FREQS)'
    'plastnet_theory',      'T = PLASTNET_THEORY(P, BIAS, NOISED, W0)'
    'plastnet_trajectory',  'R = PLASTNET_TRAJECTORY(P, BIAS, NOISED, W0, TIMES)'
  };
  for k = 1:rows(modules)
    name = modules{k, 1};
    where = which(name);
    if isempty(regexp(where, '\.mex$', 'once'))
      error('%s resolves to "%s", not to the MEX file', name, where);
    end
    text = help(name);
    if isempty(strfind(text, modules{k, 2}))
      error('help %s does not show the call "%s"', name, modules{k, 2});
    end
    for word = {'Inputs', 'Output', 'Example'}
      if isempty(strfind(text, word{1}))
        error('help %s has no "%s" section', name, word{1});
      end
    end
    run_example(name, text);
  end

  % The index tables of the help texts agree with the constructors.
  [~, simIndex] = simparams();
  check_table('plastnet', simIndex);
  check_table('simparams', simIndex);
  [~, solverIndex] = solverparams();
  check_table('eif_stationary', solverIndex);
  check_table('solverparams', solverIndex);
end

function check_table(name, index)
  text = help(name);
  for field = fieldnames(index)'
    position = index.(field{1});
    pattern = sprintf('\\n\\s*%d\\s+%s\\s', position, field{1});
    if isempty(regexp(text, pattern, 'once'))
      error('help %s does not list %s at index %d', name, field{1}, position);
    end
  end
end

function run_example(name, text)
  % The example is the indented block after the line "Example:".
  lines = strsplit(text, "\n", "CollapseDelimiters", false);
  first = find(~cellfun(@isempty, regexp(lines, '^\s*Example', 'once')), 1);
  if isempty(first)
    error('help %s has no example', name);
  end
  code = {};
  for k = first+1:numel(lines)
    if isempty(strtrim(lines{k})), break; end
    code{end+1} = strtrim(lines{k});
  end
  code = strjoin(code, "\n");
  code = strrep(code, "...\n", ' ');
  old = get(0, 'defaultfigurevisible');
  set(0, 'defaultfigurevisible', 'off');
  cleanup = onCleanup(@() set(0, 'defaultfigurevisible', old));
  try
    evalc(code);
  catch err
    error('the example of help %s fails: %s', name, err.message);
  end
  close all;
end
