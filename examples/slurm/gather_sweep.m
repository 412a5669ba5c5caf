function [results, problems] = gather_sweep(outDir, options)
%GATHER_SWEEP  Collect the points of a seed sweep submitted by submit_sweep.sh.
%
%   RESULTS = GATHER_SWEEP(OUTDIR) reads the points of the sweep in OUTDIR
%   through PLASTNET_SWEEP(OUTDIR), sorts them by seed, prints a summary
%   (mean and standard deviation over the seeds of the block rates and of
%   the final mean weight of each class) and writes one line per seed to
%   OUTDIR/summary.csv. RESULTS is the same struct array that SWEEP_SEEDS
%   returns.
%
%   Points made with different settings (network size, parameters, mask) are
%   not averaged together: GATHER_SWEEP raises gather_sweep:mixedSettings
%   and names the seeds of each kind. GATHER_SWEEP(OUTDIR,
%   struct('allowMixedSettings', true)) gathers them anyway, for a sweep of
%   a parameter whose summary you make yourself.
%
%   When OUTDIR holds the sweep.txt that submit_sweep.sh writes, every task
%   submitted is accounted for: a task whose point failed (its message is in
%   OUTDIR/point_<task>.failed) or is missing (not run yet, still running,
%   or killed) is reported by its array index. [RESULTS, PROBLEMS] =
%   GATHER_SWEEP(...) returns them as PROBLEMS.failed and PROBLEMS.missing
%   (array indices) and PROBLEMS.messages (one per failed task).
%
%   See also SUBMIT_SEEDS, PLASTNET_SWEEP, SWEEP_SEEDS.

  if nargin < 2, options = struct(); end
  if ~isfield(options, 'allowMixedSettings'), options.allowMixedSettings = false; end
  [table, failed, pending] = plastnet_sweep(outDir);
  problems = task_problems(outDir, failed, pending);
  if isempty(table)
    report_problems(problems);
    error('gather_sweep:noPoints', 'gather_sweep: no points in %s', outDir);
  end
  % The fields of SWEEP_POINT's result, without the point's number,
  % parameters and provenance that plastnet_sweep adds.
  keep = {'seed', 'rateA', 'rateB', 'classMean', 'finalWeights', 'rates', 'settings'};
  results = rmfield(table, setdiff(fieldnames(table), keep));
  points = num2cell(results);
  if ~options.allowMixedSettings
    refuse_mixed_settings(points, outDir);
  end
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

function problems = task_problems(outDir, failed, pending)
  % The tasks of the submissions recorded in sweep.txt that have no point.
  problems = struct('failed', zeros(1, 0), 'missing', zeros(1, 0), 'messages', {{}});
  manifest = fullfile(outDir, 'sweep.txt');
  if ~exist(manifest, 'file'), return; end
  tasks = submitted_tasks(manifest);
  for k = 1:numel(failed)
    if ismember(failed(k).point, tasks)
      problems.failed(end+1) = failed(k).point;
      problems.messages{end+1} = sprintf('%s (%s)', failed(k).message, failed(k).identifier);
    end
  end
  problems.missing = intersect(tasks, pending);
end

function tasks = submitted_tasks(file)
  % Lines "key value"; every "tasks" line is one submission's --array.
  lines = strsplit(fileread(file), sprintf('\n'));
  tasks = zeros(1, 0);
  for k = 1:numel(lines)
    parts = strsplit(strtrim(lines{k}), ' ');
    if numel(parts) >= 2 && strcmp(parts{1}, 'tasks')
      tasks = [tasks, slurm_array_indices(parts{2})]; %#ok<AGROW>
    end
  end
  tasks = unique(tasks);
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
