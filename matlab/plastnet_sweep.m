function [table, failed, pending] = plastnet_sweep(points, fun, folder, options)
%PLASTNET_SWEEP  Run a function over many points, each point in its own file.
%
%   [TABLE, FAILED] = PLASTNET_SWEEP(POINTS, FUN, FOLDER) calls
%   RESULT = FUN(POINT) for every element POINT of the struct array POINTS
%   (one field per parameter: numbers, logicals, character rows) that has no
%   result in FOLDER yet, and returns
%     TABLE   a struct array, one element per point that gave a result, in
%             the order of POINTS: field point (its number, 1 for the first),
%             the point's parameters, the fields of RESULT (a RESULT that is
%             not a scalar struct is the field result) and provenance
%     FAILED  a struct array of the points that failed: point, parameters,
%             identifier, message (a warning plastnet_sweep:failedPoints
%             says how many)
%   POINTS may also be a cell array of scalar structs. [TABLE, FAILED,
%   PENDING] = PLASTNET_SWEEP(...) also returns the numbers of the points
%   that have no result and were not to run now (OPTIONS.only, or a Slurm
%   sweep with wait = false).
%
%   Each point writes FOLDER/point_<n>.mat, the variable point with the
%   fields index, parameters, result and provenance (toolkit version, seed,
%   host Octave or MATLAB and its version, machine, function, backend). The
%   Python package's eifstdp.sweep reads and writes the same files, so points
%   made by both hosts pool into one table, each with the bits it was made
%   with. A sweep resumes where it stopped: a point whose file holds its
%   parameters is not run again; a folder whose point n holds other
%   parameters is refused (plastnet_sweep:otherSweep), never overwritten. A
%   point that raises leaves point_<n>.failed (identifier and message), the
%   other points run on, and it runs again when the sweep is called again.
%
%   PLASTNET_SWEEP(POINTS, FUN, FOLDER, OPTIONS) chooses how the points run:
%     backend   'local' (default): Octave's parcellfun (package parallel;
%               Debian: octave-parallel) on OPTIONS.workers processes
%               (default: all cores), or parfor in MATLAB; a plain loop
%               where neither is there
%               'serial': a plain loop in this process
%               'slurm': one Slurm array task per point still to run; FUN
%               must then be a named function (a handle or its name)
%     sbatch    'slurm': cell array of sbatch options, e.g. {'--mem=1G'}
%     path      'slurm': cell array of folders the tasks add to their path
%               (the folders of plastnet_sweep, plastnet and FUN are added)
%     only      the numbers of the points to run now (default: all); the
%               others are in the table when done, in PENDING otherwise
%     throttle  'slurm': at most this many tasks at once (Slurm's %N)
%     wait      'slurm': wait for the array (default true); false returns
%               at once (the points not run yet are in PENDING)
%     timeout   'slurm': seconds to wait (default Inf); poll: seconds
%               between looks at the queue (default 2)
%
%   [TABLE, FAILED, PENDING] = PLASTNET_SWEEP(FOLDER) gathers the table of
%   the last sweep that Octave or MATLAB ran or submitted into FOLDER (a
%   Slurm sweep submitted with wait = false, say); its points without a
%   result or a failure are PENDING. PLASTNET_SWEEP(FOLDER, 'task', N) runs point
%   N of the Slurm sweep recorded in FOLDER (the body of one array task).
%
%   Example (from the project root, after make demo):
%     addpath build/octave examples
%     points = struct('seed', num2cell(1:4));
%     t = plastnet_sweep(points, @(p) sweep_point(p.seed, struct('quick', true)), 'sweep_out');
%     m = reshape([t.classMean], 4, []);
%
%   See also PLASTNET, SIMPARAMS.

  if nargin == 1 && ischar(points)
    [table, failed, pending] = gather_recorded(points);
    return;
  end
  if nargin == 3 && ischar(points) && ischar(fun) && strcmp(fun, 'task')
    run_task(points, folder);
    table = [];
    failed = [];
    pending = [];
    return;
  end
  if nargin < 3
    error('plastnet_sweep:badInput', 'plastnet_sweep: expected POINTS, FUN and FOLDER (see help plastnet_sweep)');
  end
  if nargin < 4, options = struct(); end
  points = checked_points(points);
  fun = checked_function(fun);
  options = checked_options(options);
  if ~ischar(folder) || isempty(folder) || size(folder, 1) ~= 1
    error('plastnet_sweep:badInput', 'plastnet_sweep: FOLDER must be a folder name (a character row)');
  end
  if ~exist(folder, 'dir'), mkdir(folder); end

  expected = false(1, numel(points));
  if isempty(options.only)
    expected(:) = true;
  else
    if any(options.only > numel(points))
      error('plastnet_sweep:badInput', 'plastnet_sweep: OPTIONS.only names points beyond the %d given', numel(points));
    end
    expected(options.only) = true;
  end
  todo = zeros(1, 0);
  for n = find(expected)
    if ~strcmp(point_state(folder, n, points(n)), 'done'), todo(end+1) = n; end %#ok<AGROW>
  end
  % The folder remembers its sweep, for PLASTNET_SWEEP(FOLDER) and the tasks.
  record = struct('functionName', func2str(fun));
  record.points = points;
  record.path = {};
  save(fullfile(folder, 'sweep_octave.mat'), 'record', '-v7');
  if ~isempty(todo)
    switch options.backend
      case 'serial'
        run_loop(fun, todo, points, folder, 'serial');
      case 'local'
        run_local(fun, todo, points, folder, options);
      case 'slurm'
        submit_slurm(fun, todo, points, folder, options);
        if ~options.wait, expected(todo) = false; end
    end
  end
  [table, failed, pending] = gather(points, folder, expected);
  if ~isempty(failed)
    shown = arrayfun(@(f) sprintf('point %d: %s: %s', f.point, f.identifier, first_line(f.message)), ...
                     failed(1:min(5, end)), 'UniformOutput', false);
    warning('plastnet_sweep:failedPoints', 'plastnet_sweep: %d of %d points failed (%s)', ...
            numel(failed), numel(points), strjoin(shown, '; '));
  end
end

% --- arguments -----------------------------------------------------------------

function points = checked_points(points)
  if iscell(points)
    if ~all(cellfun(@(p) isstruct(p) && isscalar(p), points(:)'))
      error('plastnet_sweep:badInput', 'plastnet_sweep: POINTS as a cell array must hold scalar structs');
    end
    points = merge_rows(points(:)');
  end
  if ~isstruct(points)
    error('plastnet_sweep:badInput', ['plastnet_sweep: POINTS must be a struct array, one element per ' ...
          'point, got a %s'], class(points));
  end
  points = points(:)';
  names = fieldnames(points);
  for n = 1:numel(points)
    for k = 1:numel(names)
      value = points(n).(names{k});
      storable = (isnumeric(value) || islogical(value)) && isreal(value) ...
                 || ischar(value) && size(value, 1) <= 1;
      if ~storable
        error('plastnet_sweep:badInput', ['plastnet_sweep: point %d: parameter %s is a %s, expected ' ...
              'a real number, a logical or a character row'], n, names{k}, class(value));
      end
    end
  end
end

function fun = checked_function(fun)
  if ischar(fun) && size(fun, 1) == 1 && ~isempty(fun)
    fun = str2func(fun);
  end
  if ~isa(fun, 'function_handle')
    error('plastnet_sweep:badInput', 'plastnet_sweep: FUN must be a function handle or a function name');
  end
end

function options = checked_options(options)
  if ~isstruct(options) || ~isscalar(options)
    error('plastnet_sweep:badInput', 'plastnet_sweep: OPTIONS must be a scalar struct');
  end
  defaults = struct('backend', 'local', 'workers', [], 'sbatch', {{}}, 'path', {{}}, 'wait', true, ...
                    'timeout', Inf, 'poll', 2, 'only', [], 'throttle', []);
  names = fieldnames(options);
  for k = 1:numel(names)
    if ~isfield(defaults, names{k})
      error('plastnet_sweep:badInput', 'plastnet_sweep: unknown option %s (known: %s)', names{k}, ...
            strjoin(fieldnames(defaults)', ', '));
    end
    defaults.(names{k}) = options.(names{k});
  end
  options = defaults;
  if ~ischar(options.backend) || ~any(strcmp(options.backend, {'local', 'serial', 'slurm'}))
    error('plastnet_sweep:badInput', 'plastnet_sweep: OPTIONS.backend must be ''local'', ''serial'' or ''slurm''');
  end
  w = options.workers;
  if ~isempty(w) && ~(isnumeric(w) && isscalar(w) && isreal(w) && w >= 1 && w == fix(w))
    error('plastnet_sweep:badInput', 'plastnet_sweep: OPTIONS.workers must be a positive whole number');
  end
  only = options.only;
  if ~isempty(only) && ~(isnumeric(only) && isreal(only) && all(only(:) >= 1) && all(only(:) == fix(only(:))))
    error('plastnet_sweep:badInput', 'plastnet_sweep: OPTIONS.only must hold point numbers (whole numbers >= 1)');
  end
  options.only = unique(double(only(:)'));
  t = options.throttle;
  if ~isempty(t) && ~(isnumeric(t) && isscalar(t) && isreal(t) && t >= 1 && t == fix(t))
    error('plastnet_sweep:badInput', 'plastnet_sweep: OPTIONS.throttle must be a positive whole number');
  end
  if ~iscellstr(options.sbatch) || ~iscellstr(options.path)
    error('plastnet_sweep:badInput', 'plastnet_sweep: OPTIONS.sbatch and OPTIONS.path must be cell arrays of text');
  end
end

% --- one point -----------------------------------------------------------------

function failure = run_point(fun, n, point, folder, backend)
  % Runs point n and writes its file; everything the point raises is
  % recorded in point_<n>.failed and returned, so that the others run on.
  failure = [];
  started = utc_now();
  clock = tic;
  try
    result = fun(point);
    provenance = point_provenance(fun, n, point, backend, started, toc(clock));
    save_point(folder, n, point, result, provenance);
  catch err
    failure = struct('identifier', err.identifier, 'message', err.message);
    if isempty(failure.identifier), failure.identifier = 'plastnet_sweep:pointFailed'; end
    write_failure(folder, n, failure);
    return;
  end
  failedFile = failed_file(folder, n);
  if exist(failedFile, 'file'), delete(failedFile); end
end

function save_point(folder, n, parameters, result, provenance)
  if isstruct(result) && any(isfield(result, {'point', 'provenance'}))
    error('plastnet_sweep:badResult', ['plastnet_sweep: the result''s fields point and provenance are ' ...
          'the table''s own; name them otherwise']);
  end
  point.index = n;
  point.parameters = parameters;
  point.result = result;
  point.provenance = provenance;
  file = point_file(folder, n);
  partial = sprintf('%s.part%d', file, process_id());
  save(partial, 'point', '-v7');
  % Renamed once complete, so that no reader sees half a point.
  if is_octave()
    [ok, message] = rename(partial, file);
    if ok ~= 0, error('plastnet_sweep:cannotWrite', 'plastnet_sweep: %s', message); end
  else
    movefile(partial, file, 'f');
  end
end

function write_failure(folder, n, failure)
  fid = fopen(failed_file(folder, n), 'w');
  if fid < 0, return; end
  fprintf(fid, '%s\n%s\n%s on %s\n', failure.identifier, failure.message, host_text(), machine_name());
  fclose(fid);
end

function provenance = point_provenance(fun, n, point, backend, started, seconds)
  provenance.version = toolkit_version();
  if is_octave()
    provenance.host = 'Octave';
    provenance.hostVersion = OCTAVE_VERSION;
  else
    provenance.host = 'MATLAB';
    provenance.hostVersion = version();
  end
  provenance.machine = machine_name();
  provenance.platform = computer();
  provenance.function = func2str(fun);
  provenance.backend = backend;
  provenance.point = n;
  provenance.seed = NaN;
  if isfield(point, 'seed') && isnumeric(point.seed) && isscalar(point.seed)
    provenance.seed = double(point.seed);
  end
  provenance.started = started;
  provenance.seconds = seconds;
end

function [state, content] = point_state(folder, n, point)
  % 'done' (content: the point's file), 'failed' (content: identifier and
  % message) or 'todo'.
  content = [];
  file = point_file(folder, n);
  if exist(file, 'file')
    loaded = [];
    try
      loaded = load(file);
    catch
      % truncated or foreign: the point runs again
    end
    if isstruct(loaded) && isfield(loaded, 'point') && isfield(loaded.point, 'parameters') ...
       && isfield(loaded.point, 'result')
      stored = loaded.point.parameters;
      if ~isstruct(stored), stored = struct(); end
      if ~same_parameters(stored, point)
        error('plastnet_sweep:otherSweep', ['plastnet_sweep: %s holds a point with other parameters: ' ...
              'give each sweep its own folder'], file);
      end
      state = 'done';
      content = loaded.point;
      return;
    end
  end
  failedFile = failed_file(folder, n);
  if exist(failedFile, 'file')
    % The identifier, the message, and a last line naming the host.
    lines = strsplit(strtrim(fileread(failedFile)), sprintf('\n'));
    message = lines(2:max(2, numel(lines) - 1));
    if numel(lines) < 3, message = lines(2:end); end
    content = struct('identifier', strtrim(lines{1}), 'message', strtrim(strjoin(message, sprintf('\n'))));
    state = 'failed';
    return;
  end
  state = 'todo';
end

function same = same_parameters(stored, given)
  % The other host may store a number in another class (an int64 seed) or a
  % vector the other way round; the values decide.
  a = fieldnames(stored);
  b = fieldnames(given);
  same = numel(a) == numel(b) && isempty(setdiff(a, b));
  for k = 1:numel(b)
    if ~same, return; end
    x = stored.(b{k});
    y = given.(b{k});
    if ischar(x) || ischar(y)
      same = ischar(x) && ischar(y) && strcmp(x, y);
    else
      same = numel(x) == numel(y) && isequaln(double(x(:)), double(y(:)));
    end
  end
end

% --- backends --------------------------------------------------------------------

function run_loop(fun, todo, points, folder, backend)
  for n = todo
    run_point(fun, n, points(n), folder, backend);
  end
end

function run_local(fun, todo, points, folder, options)
  workers = options.workers;
  if is_octave()
    if isempty(workers), workers = nproc(); end
    workers = min(workers, numel(todo));
    if workers > 1 && have_parcellfun()
      % A handle to the subfunction itself, not an anonymous function that
      % calls it: parallel's workers cannot resolve the latter.
      n = numel(todo);
      share = max(1, floor(nproc() / workers));
      try
        parcellfun(workers, @run_point_local, repmat({fun}, 1, n), num2cell(todo), num2cell(points(todo)), ...
                   repmat({folder}, 1, n), repmat({share}, 1, n), 'VerboseLevel', 0);
      catch
        % A worker that died (a crash, exit, the out-of-memory killer) stops
        % parcellfun and the points still queued: those run again, each in
        % a process of its own, so that only the point that kills its
        % process is recorded as failed.
        for m = todo
          if ~strcmp(point_state(folder, m, points(m)), 'todo'), continue; end
          try
            parcellfun(1, @run_point_local, {fun}, {m}, {points(m)}, {folder}, {share}, 'VerboseLevel', 0);
          catch err
            write_failure(folder, m, struct('identifier', 'plastnet_sweep:processDied', 'message', ...
                          ['the process of the point died: ' err.message]));
          end
        end
      end
      return;
    end
    run_loop(fun, todo, points, folder, 'local');
  else
    parfor k = 1:numel(todo)
      run_point(fun, todo(k), points(todo(k)), folder, 'local');
    end
  end
end

function ok = run_point_local(fun, n, point, folder, share)
  % Whether the point gave a result; the points travel through their files.
  % A worker's calls take their share of the cores (the bits do not depend
  % on it), unless EIF_NUM_THREADS says otherwise.
  if isempty(strtrim(getenv('EIF_NUM_THREADS'))), setenv('EIF_NUM_THREADS', sprintf('%d', share)); end
  ok = isempty(run_point(fun, n, point, folder, 'local'));
end

function yes = have_parcellfun()
  yes = exist('parcellfun', 'file') == 2;
  if ~yes
    try
      pkg('load', 'parallel');
      yes = exist('parcellfun', 'file') == 2;
    catch
      yes = false;
    end
  end
end

function submit_slurm(fun, todo, points, folder, options)
  name = func2str(fun);
  if isempty(name) || name(1) == '@' || isempty(which(name))
    error('plastnet_sweep:badInput', ['plastnet_sweep: backend ''slurm'' needs FUN to be a named function ' ...
          'on the path (not an anonymous function): the tasks call it by its name, got %s'], name);
  end
  folder = absolute_folder(folder);
  here = fileparts(mfilename('fullpath'));
  paths = unique([{here, fileparts(which('plastnet')), fileparts(which(name))}, options.path(:)'], 'stable');
  paths = paths(~cellfun(@isempty, paths));
  record = struct('functionName', name);
  record.points = points;
  record.path = paths;
  save(fullfile(folder, 'sweep_octave.mat'), 'record', '-v7');
  logs = fullfile(folder, 'log');
  if ~exist(logs, 'dir'), mkdir(logs); end
  % A queued point is no longer a failure of an earlier array.
  for n = todo
    if exist(failed_file(folder, n), 'file'), delete(failed_file(folder, n)); end
  end
  task = fullfile(folder, 'sweep_octave_task.m');
  quoted = cellfun(@(p) ['''' strrep(p, '''', '''''') ''''], paths, 'UniformOutput', false);
  write_text(task, sprintf(['addpath(%s);\n' ...
             'plastnet_sweep(''%s'', ''task'', str2double(getenv(''SLURM_ARRAY_TASK_ID'')));\n'], ...
             strjoin(quoted, ', '), strrep(folder, '''', '''''')));
  if is_octave()
    run = sprintf('exec %s --no-gui --norc --no-history --quiet %s', ...
                  shell_quote(fullfile(OCTAVE_HOME, 'bin', 'octave-cli')), shell_quote(task));
  else
    run = sprintf('exec %s -batch %s', shell_quote(fullfile(matlabroot, 'bin', 'matlab')), ...
                  shell_quote(sprintf('run(''%s'')', strrep(task, '''', ''''''))));
  end
  script = fullfile(folder, 'sweep_octave.sbatch');
  write_text(script, sprintf(['#!/bin/bash\n# One point of a plastnet_sweep per array task.\n' ...
             '#SBATCH --job-name=plastnet-sweep\n#SBATCH --cpus-per-task=1\nset -euo pipefail\n' ...
             '# The kernels use the cores the task was given, not the machine''s.\n' ...
             'export EIF_NUM_THREADS=${SLURM_CPUS_PER_TASK:-1}\n%s\n'], run));
  extra = strjoin(cellfun(@shell_quote, options.sbatch, 'UniformOutput', false), ' ');
  array = array_ranges(todo);
  if ~isempty(options.throttle), array = sprintf('%s%%%d', array, options.throttle); end
  command = sprintf('sbatch --parsable --array=%s --output=%s %s %s 2>&1', array, ...
                    shell_quote(fullfile(logs, '%x-%A_%a.out')), extra, shell_quote(script));
  [status, out] = system(command);
  if status ~= 0
    error('plastnet_sweep:sbatchFailed', 'plastnet_sweep: %s: %s', command, strtrim(out));
  end
  job = strtok(strtrim(out), ';');
  fprintf('plastnet_sweep: Slurm job %s, tasks %s, logs in %s\n', job, array, logs);
  if options.wait
    wait_for_job(job, options.timeout, options.poll);
  end
end

function wait_for_job(job, timeout, poll)
  clock = tic;
  while true
    [status, out] = system(sprintf('squeue -h -j %s 2>/dev/null', job));
    if status == 0 && isempty(strtrim(out)), return; end
    if toc(clock) > timeout
      error('plastnet_sweep:timedOut', ['plastnet_sweep: Slurm job %s still queued or running after %g s; ' ...
            'call plastnet_sweep again later to gather it'], job, timeout);
    end
    pause(poll);
  end
end

function run_task(folder, n)
  loaded = load(fullfile(folder, 'sweep_octave.mat'));
  record = loaded.record;
  if ~(isnumeric(n) && isscalar(n) && n >= 1 && n <= numel(record.points) && n == fix(n))
    error('plastnet_sweep:badInput', 'plastnet_sweep: task %g is not a point of the sweep in %s', n, folder);
  end
  failure = run_point(str2func(record.functionName), n, record.points(n), folder, 'slurm');
  if ~isempty(failure)
    error('plastnet_sweep:pointFailed', 'plastnet_sweep: point %d failed: %s: %s', n, failure.identifier, ...
          failure.message);
  end
end

function [table, failed, pending] = gather_recorded(folder)
  file = fullfile(folder, 'sweep_octave.mat');
  if ~exist(file, 'file')
    error('plastnet_sweep:badInput', 'plastnet_sweep: %s holds no sweep of Octave or MATLAB (no sweep_octave.mat)', folder);
  end
  loaded = load(file);
  [table, failed, pending] = gather(loaded.record.points, folder, false(1, numel(loaded.record.points)));
end

% --- the table -------------------------------------------------------------------

function [table, failed, pending] = gather(points, folder, expected)
  % EXPECTED: the points that should have a result by now; the others
  % without one are pending, not failed.
  rows = {};
  failures = {};
  pending = zeros(1, 0);
  for n = 1:numel(points)
    [state, content] = point_state(folder, n, points(n));
    switch state
      case 'done'
        row = struct('point', n);
        names = fieldnames(points);
        for k = 1:numel(names), row.(names{k}) = points(n).(names{k}); end
        result = content.result;
        if isstruct(result) && isscalar(result)
          fields = fieldnames(result);
          for k = 1:numel(fields), row.(fields{k}) = result.(fields{k}); end
        else
          row.result = result;
        end
        row.provenance = content.provenance;
        rows{end+1} = row; %#ok<AGROW>
      case 'failed'
        failures{end+1} = failure_row(n, points(n), content.identifier, content.message); %#ok<AGROW>
      otherwise
        if ~expected(n)
          pending(end+1) = n; %#ok<AGROW>
        else
          failures{end+1} = failure_row(n, points(n), 'plastnet_sweep:noResult', sprintf(['no file ' ...
                            'point_%d.mat and no failure recorded: the point''s process was killed or its ' ...
                            'task never ran (see the logs)'], n)); %#ok<AGROW>
        end
    end
  end
  table = merge_rows(rows);
  failed = merge_rows(failures);
  if isempty(failures)
    failed = struct('point', {}, 'parameters', {}, 'identifier', {}, 'message', {});
  end
end

function row = failure_row(n, point, identifier, message)
  row = struct('point', n, 'parameters', [], 'identifier', identifier, 'message', message);
  row.parameters = point;
end

function merged = merge_rows(rows)
  % One struct array from scalar structs whose fields may differ (points
  % made by the other host list their fields in another order).
  if isempty(rows)
    merged = struct([]);
    return;
  end
  names = {};
  for k = 1:numel(rows)
    fields = fieldnames(rows{k});
    names = [names; fields(~ismember(fields, names))]; %#ok<AGROW>
  end
  for k = 1:numel(rows)
    for missing = names(~ismember(names, fieldnames(rows{k})))'
      rows{k}.(missing{1}) = [];
    end
    rows{k} = orderfields(rows{k}, names);
  end
  merged = [rows{:}];
end

% --- small helpers ---------------------------------------------------------------

function file = point_file(folder, n)
  file = fullfile(folder, sprintf('point_%d.mat', n));
end

function file = failed_file(folder, n)
  file = fullfile(folder, sprintf('point_%d.failed', n));
end

function text = array_ranges(numbers)
  % [1 2 3 5] -> '1-3,5', Slurm's --array syntax.
  parts = {};
  k = 1;
  while k <= numel(numbers)
    last = k;
    while last < numel(numbers) && numbers(last + 1) == numbers(last) + 1, last = last + 1; end
    if last == k
      parts{end+1} = sprintf('%d', numbers(k)); %#ok<AGROW>
    else
      parts{end+1} = sprintf('%d-%d', numbers(k), numbers(last)); %#ok<AGROW>
    end
    k = last + 1;
  end
  text = strjoin(parts, ',');
end

function quoted = shell_quote(text)
  quoted = ['''' strrep(text, '''', '''\''''') ''''];
end

function folder = absolute_folder(folder)
  here = pwd();
  cleanup = onCleanup(@() cd(here));
  cd(folder);
  folder = pwd();
end

function write_text(file, text)
  fid = fopen(file, 'w');
  if fid < 0, error('plastnet_sweep:cannotWrite', 'plastnet_sweep: cannot write %s', file); end
  fprintf(fid, '%s', text);
  fclose(fid);
end

function line = first_line(text)
  line = strtok(text, sprintf('\n'));
end

function yes = is_octave()
  yes = exist('OCTAVE_VERSION', 'builtin') ~= 0;
end

function id = process_id()
  if is_octave()
    id = getpid();
  else
    id = feature('getpid');
  end
end

function name = machine_name()
  if is_octave()
    name = gethostname();
  else
    [~, name] = system('hostname');
    name = strtrim(name);
  end
end

function text = host_text()
  if is_octave()
    text = ['Octave ' OCTAVE_VERSION];
  else
    text = ['MATLAB ' version()];
  end
end

function text = utc_now()
  if is_octave()
    text = strftime('%Y-%m-%dT%H:%M:%S+00:00', gmtime(time()));
  else
    text = char(datetime('now', 'TimeZone', 'UTC', 'Format', 'yyyy-MM-dd''T''HH:mm:ss''+00:00'''));
  end
end

function text = toolkit_version()
  % eifstdp_version, which the build and the Octave package write from the
  % file VERSION; else that file beside the sources (matlab/ or build/octave).
  if exist('eifstdp_version', 'file')
    text = eifstdp_version();
    return;
  end
  here = fileparts(mfilename('fullpath'));
  candidates = {fullfile(here, '..', 'VERSION'), fullfile(here, '..', '..', 'VERSION')};
  text = 'unknown';
  for k = 1:numel(candidates)
    if exist(candidates{k}, 'file')
      found = regexp(fileread(candidates{k}), '^\s*(\S+)', 'tokens', 'once');
      if ~isempty(found), text = found{1}; return; end
    end
  end
end
