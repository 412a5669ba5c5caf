function test_study_demo()
  % The study script runs from start to end (in its reduced-size mode, a few
  % seconds) and writes its seven figures as PNG files, its rate table, the
  % table of network theory against simulation and that of the predicted
  % weight trajectory against replicate runs.
  here = fileparts(mfilename('fullpath'));
  script = fullfile(here, '..', '..', 'examples', 'stdp_study.m');
  study = struct('quick', true, 'outDir', tempname(), 'seed', 5);
  cleanup = onCleanup(@() remove_test_folder(study.outDir));
  printed = evalc('run(script)');

  figures = {'fig1_rate_vs_input.png', 'fig2_stationary_density.png', ...
             'fig3_isi_and_response.png', 'fig4_weights.png', 'fig5_correlograms.png', ...
             'fig6_spectrum.png', 'fig7_trajectory.png'};
  for k = 1:numel(figures)
    file = fullfile(study.outDir, figures{k});
    fid = fopen(file, 'r');
    if fid < 0
      error('the study did not write %s', figures{k});
    end
    bytes = fread(fid, Inf, 'uint8=>uint8');
    fclose(fid);
    if numel(bytes) < 5000 || ~isequal(bytes(1:8)', uint8([137 80 78 71 13 10 26 10]))
      error('%s is not a PNG image of a plot (%d bytes)', figures{k}, numel(bytes));
    end
  end

  % The table: one row per listed input, with theory and simulated rates.
  rowsPrinted = regexp(printed, '\n\s+\d\.\d\d\s+\d+\.\d+\s+\d+\.\d+ \+- \d+\.\d+', 'match');
  if numel(rowsPrinted) < 5
    error('the rate table has %d rows:\n%s', numel(rowsPrinted), printed);
  end
  if isempty(strfind(printed, 'Plastic network')) || isempty(strfind(printed, study.outDir))
    error('the study did not print its network summary and output folder:\n%s', printed);
  end

  % The network theory's table against replicate runs: each row a simulated
  % value with its standard error, the theory, their ratio, z = (simulation -
  % theory) / SE and the verdict, which calls a difference the theory's only
  % beyond 3 SE. The printed numbers must agree with one another.
  theoryRows = regexp(printed, ['\n    \s*(\S[^\n]*?)\s+(\S+) \+- (\S+)\s+(\S+)\s+(\S+)\s+([+-]\S+)' ...
                                '  (within 3 SE|differs)'], 'tokens');
  labels = cellfun(@(t) t{1}, theoryRows, 'UniformOutput', false);
  kinds = {'rate, block', 'drift, ', 'of it from the correlations', 'spectrum, block', ...
           'covariance area, pair', 'spectrum, mu'};
  for k = 1:numel(kinds)
    assert_true(any(strncmp(labels, kinds{k}, numel(kinds{k}))), ...
                sprintf('the theory table has no "%s" row:\n%s', kinds{k}, printed));
  end
  assert_true(numel(theoryRows) >= 19, sprintf('the theory table has %d rows:\n%s', numel(theoryRows), printed));
  printStep = @(x) 0.5 * 10 .^ (floor(log10(abs(x))) - 3);   % half the last digit of %.4g
  for k = 1:numel(theoryRows)
    row = theoryRows{k};
    values = str2double(row(2:6));             % simulation, SE, theory, ratio, z
    [simulated, se, theory, ratio, z] = deal(values(1), values(2), values(3), values(4), values(5));
    assert_true(all(isfinite(values)) && se > 0, ['row without finite values and a positive SE: ' row{1}]);
    assert_true(abs(ratio - simulated / theory) <= 3e-3 * max(1, abs(ratio)), ['ratio is not sim/theory: ' row{1}]);
    % Simulation and theory are printed to four digits, the SE to two, z to one decimal.
    tolerance = (printStep(simulated) + printStep(theory)) / se + 0.06 * abs(z) + 0.06;
    assert_true(abs(z - (simulated - theory) / se) <= tolerance, ['z is not (sim - theory)/SE: ' row{1}]);
    if abs(abs(z) - 3) > 0.05
      assert_true(strcmp(row{7}, 'differs') == (abs(z) > 3), ['verdict does not follow |z| > 3: ' row{1}]);
    end
  end
  counted = regexp(printed, '(\d+) of (\d+) rows within 3 SE', 'tokens', 'once');
  assert_true(~isempty(counted) && str2double(counted{2}) == numel(theoryRows) && ...
              str2double(counted{1}) == sum(cellfun(@(t) strcmp(t{7}, 'within 3 SE'), theoryRows)), ...
              'the count of rows within 3 SE does not match the table');
  % The trajectory's table: per class the simulated end value +- SE, the
  % prediction and the gaps, all weights within [0, wMax], rms <= max.
  trajRows = regexp(printed, '\n  ([AB]->[AB])\s+(\S+) \+- (\S+)\s+(\S+)\s+(\S+)\s+(\S+)(?=\n)', 'tokens');
  assert_true(numel(trajRows) == 4 && isequal(cellfun(@(t) t{1}, trajRows, 'UniformOutput', false), ...
              {'A->A', 'A->B', 'B->A', 'B->B'}), sprintf('the trajectory table lacks its classes:\n%s', printed));
  for k = 1:4
    values = str2double(trajRows{k}(2:6));      % simulated, SE, predicted, max gap, rms gap
    assert_true(all(isfinite(values)) && values(2) > 0 && all(values([1 3]) > 0 & values([1 3]) < 0.5) ...
                && values(5) <= values(4) + 1e-4, ['implausible trajectory row: ' trajRows{k}{1}]);
  end
  if isempty(strfind(printed, 'A reduced run'))
    error('the reduced study does not say that its theory ratios mean little:\n%s', printed);
  end
end
