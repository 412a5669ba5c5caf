function test_study_demo()
  % The study script runs from start to end (in its reduced-size mode, a few
  % seconds) and writes its six figures as PNG files, its rate table and
  % the table of network theory against simulation.
  here = fileparts(mfilename('fullpath'));
  script = fullfile(here, '..', '..', 'examples', 'stdp_study.m');
  study = struct('quick', true, 'outDir', tempname(), 'seed', 5);
  cleanup = onCleanup(@() remove_test_folder(study.outDir));
  printed = evalc('run(script)');

  figures = {'fig1_rate_vs_input.png', 'fig2_stationary_density.png', ...
             'fig3_isi_and_response.png', 'fig4_weights.png', 'fig5_correlograms.png', ...
             'fig6_spectrum.png'};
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

  % The network theory's table: rates, spectra, covariances and the four
  % classes' initial drift and its correlation part, each with a finite
  % simulation, theory and ratio (the statement of what agrees needs the
  % full run, which says so).
  theoryRows = regexp(printed, '\n  (rate,|spectrum,|covariance area,|initial drift,|  of it)[^\n]*', 'match');
  if numel(theoryRows) < 19
    error('the network theory table has %d rows:\n%s', numel(theoryRows), printed);
  end
  for k = 1:numel(theoryRows)
    % From the right: ratio, theory, then the simulation (before "+- SE" if any).
    tokens = strsplit(strtrim(theoryRows{k}));
    simulation = tokens{end-2};
    if strcmp(tokens{end-3}, '+-'), simulation = tokens{end-4}; end
    if any(~isfinite(str2double({simulation, tokens{end-1}, tokens{end}})))
      error('row without finite simulation, theory and ratio: %s', theoryRows{k});
    end
  end
  if isempty(strfind(printed, 'A reduced run'))
    error('the reduced study does not say that its theory ratios mean little:\n%s', printed);
  end
end
