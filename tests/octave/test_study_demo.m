function test_study_demo()
  % The study script runs from start to end (in its reduced-size mode, a few
  % seconds) and writes its five figures as PNG files and its rate table.
  here = fileparts(mfilename('fullpath'));
  script = fullfile(here, '..', '..', 'examples', 'stdp_study.m');
  study = struct('quick', true, 'outDir', tempname(), 'seed', 5);
  cleanup = onCleanup(@() remove_test_folder(study.outDir));
  printed = evalc('run(script)');

  figures = {'fig1_rate_vs_input.png', 'fig2_stationary_density.png', ...
             'fig3_isi_and_response.png', 'fig4_weights.png', 'fig5_correlograms.png'};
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
end
