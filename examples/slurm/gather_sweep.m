function [results, problems] = gather_sweep(outDir, options)
%GATHER_SWEEP  Collect the points of a seed sweep written by run_point.
%
%   RESULTS = GATHER_SWEEP(OUTDIR) loads every OUTDIR/point_<seed>.mat, sorts
%   the points by seed, prints a summary (mean and standard deviation over
%   the seeds of the block rates and of the final mean weight of each class)
%   and writes one line per seed to OUTDIR/summary.csv. RESULTS is the same
%   struct array that SWEEP_SEEDS returns.
%
%   Points made with different settings (network size, parameters, mask) are
%   not averaged together: GATHER_SWEEP raises gather_sweep:mixedSettings
%   and names the seeds of each kind. GATHER_SWEEP(OUTDIR,
%   struct('allowMixedSettings', true)) gathers them anyway, for a sweep of
%   a parameter whose summary you make yourself.
%
%   When OUTDIR holds the sweep.txt that submit_sweep.sh writes, every task
%   submitted is accounted for: a task whose point failed (its message is in
%   OUTDIR/point_<seed>.failed) or is missing (not run yet, still running,
%   or killed) is reported by its array index. [RESULTS, PROBLEMS] =
%   GATHER_SWEEP(...) returns them as PROBLEMS.failed and PROBLEMS.missing
%   (array indices) and PROBLEMS.messages (one per failed task).
%
%   See also RUN_POINT, SWEEP_SEEDS.

  if nargin < 2, options = struct(); end
  if ~isfield(options, 'allowMixedSettings'), options.allowMixedSettings = false; end
  problems = task_problems(outDir);
  listing = dir(fullfile(outDir, 'point_*.mat'));
  if isempty(listing)
    report_problems(problems);
    error('gather_sweep:noPoints', 'gather_sweep: no point_*.mat files in %s', outDir);
  end
  points = cell(1, numel(listing));
  for k = 1:numel(listing)
    loaded = load(fullfile(outDir, listing(k).name));
    points{k} = loaded.point;
  end
  if ~options.allowMixedSettings
    refuse_mixed_settings(points, outDir);
  end
  results = [points{:}];
  [~, order] = sort([results.seed]);
  results = results(order);

  table = [[results.seed]', [results.rateA]', [results.rateB]', reshape([results.classMean], 4, [])'];
  csv = fullfile(outDir, 'summary.csv');
  fid = fopen(csv, 'w');
  fprintf(fid, 'seed,rateA_Hz,rateB_Hz,wAA,wAB,wBA,wBB\n');
  fprintf(fid, '%d,%.6g,%.6g,%.6g,%.6g,%.6g,%.6g\n', table');
  fclose(fid);

  names = {'rate A (Hz)', 'rate B (Hz)', 'w A->A', 'w A->B', 'w B->A', 'w B->B'};
  fprintf('gather_sweep: %d seeds from %s\n', numel(results), outDir);
  for c = 1:numel(names)
    column = table(:, c + 1);
    fprintf('  %-12s mean %8.4f   sd %8.4f\n', names{c}, mean(column), std(column));
  end
  fprintf('  one line per seed in %s\n', csv);
  report_problems(problems);
end

function refuse_mixed_settings(points, outDir)
  % Points written before settings were recorded count as one kind of their own.
  kinds = {};
  members = {};
  for k = 1:numel(points)
    if isfield(points{k}, 'settings'), s = points{k}.settings; else, s = []; end
    match = find(cellfun(@(t) isequal(t, s), kinds), 1);
    if isempty(match)
      kinds{end+1} = s;
      members{end+1} = points{k}.seed;
    else
      members{match}(end+1) = points{k}.seed;
    end
  end
  if numel(kinds) > 1
    groups = cellfun(@(m) sprintf('[%s]', num2str(sort(m))), members, 'UniformOutput', false);
    error('gather_sweep:mixedSettings', ['gather_sweep: the points in %s were made with %d ' ...
          'different settings (seeds %s); gather each sweep from its own folder'], ...
          outDir, numel(kinds), strjoin(groups, ' and '));
  end
end

function problems = task_problems(outDir)
  problems = struct('failed', zeros(1, 0), 'missing', zeros(1, 0), 'messages', {{}});
  manifest = fullfile(outDir, 'sweep.txt');
  if ~exist(manifest, 'file'), return; end
  [seed0, tasks] = read_manifest(manifest);
  for task = tasks
    seed = seed0 + task;
    if exist(fullfile(outDir, sprintf('point_%d.mat', seed)), 'file'), continue; end
    failedFile = fullfile(outDir, sprintf('point_%d.failed', seed));
    if exist(failedFile, 'file')
      problems.failed(end+1) = task;
      problems.messages{end+1} = strtrim(fileread(failedFile));
    else
      problems.missing(end+1) = task;
    end
  end
end

function [seed0, tasks] = read_manifest(file)
  % Lines "key value"; every "tasks" line is one submission's --array.
  lines = strsplit(fileread(file), sprintf('\n'));
  seed0 = NaN;
  tasks = zeros(1, 0);
  for k = 1:numel(lines)
    parts = strsplit(strtrim(lines{k}), ' ');
    if numel(parts) < 2, continue; end
    switch parts{1}
      case 'seed0'
        seed0 = str2double(parts{2});
      case 'tasks'
        tasks = [tasks, array_indices(parts{2})];
    end
  end
  tasks = unique(tasks);
  if isnan(seed0)
    error('gather_sweep:badManifest', 'gather_sweep: %s has no seed0 line', file);
  end
end

function indices = array_indices(ranges)
  % Slurm's --array syntax: "1-1000%200", "1,3,5-9", "0-20:5".
  ranges = regexprep(ranges, '%.*$', '');
  indices = zeros(1, 0);
  items = strsplit(ranges, ',');
  for k = 1:numel(items)
    range = sscanf(strrep(strrep(items{k}, '-', ' '), ':', ' '), '%d')';
    switch numel(range)
      case 1, indices = [indices, range];
      case 2, indices = [indices, range(1):range(2)];
      case 3, indices = [indices, range(1):range(3):range(2)];
      otherwise
        error('gather_sweep:badManifest', 'gather_sweep: cannot read the array "%s"', ranges);
    end
  end
end

function report_problems(problems)
  for k = 1:numel(problems.failed)
    fprintf('  task %d FAILED: %s\n', problems.failed(k), problems.messages{k});
  end
  if ~isempty(problems.missing)
    fprintf('  tasks with no point yet (not run, still running or killed): %s\n', ...
            num2str(problems.missing));
  end
  if ~isempty(problems.failed) || ~isempty(problems.missing)
    fprintf('  resubmit the same array to fill the gaps\n');
  end
end
