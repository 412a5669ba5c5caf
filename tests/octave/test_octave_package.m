function test_octave_package()
  % The Octave package from make dist, installed into a temporary prefix:
  % it builds and installs every module, pkg load makes them and the
  % constructors usable, help finds the help texts, pkg test passes.
  here = fileparts(mfilename('fullpath'));
  root = fullfile(here, '..', '..');
  work = tempname();
  mkdir(work);
  cleanup = onCleanup(@() unload_and_remove(work));
  [status, text] = system(sprintf('bash "%s" "%s"', fullfile(root, 'package', 'make_dist.sh'), work));
  assert_true(status == 0, ['make_dist.sh failed: ' text]);
  tarball = strtrim(text);

  % Nothing of the user's own packages is read or written.
  rmpath(fileparts(which('plastnet')));
  pkg('prefix', fullfile(work, 'share'), fullfile(work, 'lib'));
  pkg('local_list', fullfile(work, 'octave_packages'));
  pkg('global_list', fullfile(work, 'global_packages'));
  evalc('pkg(''install'', ''-local'', tarball)');
  pkg('load', 'eifstdp');
  installed = pkg('list');
  assert_true(numel(installed) == 1 && strcmp(installed{1}.name, 'eifstdp'), 'eifstdp is the one package listed');
  version = strtrim(fileread(fullfile(root, 'VERSION')));
  assert_true(strcmp(installed{1}.version, version) && strcmp(eifstdp_version(), version), ...
              'the package and eifstdp_version carry the file VERSION''s version');

  names = {'plastnet', 'plastnet_uniform', 'eif_stationary', 'eif_isi_transform', 'eif_linear_response'};
  if exist(fullfile(root, 'network_theory', 'plastnet_theory_gateway.cpp'), 'file')
    names{end+1} = 'plastnet_theory';
  end
  for k = 1:numel(names)
    where = which(names{k});
    assert_true(exist(names{k}) == 3 && strncmp(where, work, numel(work)), [names{k} ' comes from the package']);
    text = evalc(['help ' names{k}]);
    assert_true(~isempty(strfind(text, upper(names{k}))), ['help ' names{k} ' shows its help text']);
  end
  P = simparams('nA', 4, 'nB', 4, 'tMax', 200, 'tBurn', 50);
  [~, ~, ~, rates] = plastnet(P, 3, 2.6 * ones(8, 1), 16 * ones(8, 1), zeros(8));
  assert_true(isequal(size(rates), [8 1]), 'plastnet runs from the package');

  % pkg test writes its log into the current folder.
  here = pwd();
  cd(work);
  back = onCleanup(@() cd(here));
  report = evalc('pkg(''test'', ''eifstdp'')');
  passed = regexp(report, 'PASS\s+(\d+)', 'tokens', 'once');
  failed = regexp(report, 'FAIL\s+(\d+)', 'tokens', 'once');
  assert_true(~isempty(passed) && str2double(passed{1}) >= 7, ['pkg test runs the package''s tests:' report]);
  assert_true(isempty(failed) || str2double(failed{1}) == 0, ['pkg test: ' report]);
end

function unload_and_remove(work)
  % The package's folders leave the path before they are deleted.
  try
    pkg('unload', 'eifstdp');
  catch
  end
  remove_test_folder(work);
end
