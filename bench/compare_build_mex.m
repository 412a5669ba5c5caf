function compare_build_mex(cmakeDir)
%COMPARE_BUILD_MEX  Time plastnet built by build_mex against the CMake build.
%
%   COMPARE_BUILD_MEX(CMAKEDIR) builds the modules with build_mex into a
%   temporary folder and times the same plastnet call (N = 1000, 10 %
%   connectivity, about 20 Hz, 1 s of network time) from CMAKEDIR (default
%   build/octave) and from that folder, best of five each, and prints both
%   and their ratio. The two builds give the same bits (test_build_mex);
%   this shows whether they also run at the same speed. From the project
%   root:
%     octave-cli --eval "addpath bench; compare_build_mex('build/octave')"

  root = fileparts(fileparts(mfilename('fullpath')));
  if nargin < 1, cmakeDir = fullfile(root, 'build', 'octave'); end
  cmakeDir = make_absolute(cmakeDir);
  mexDir = tempname();
  addpath(root);
  evalc('build_mex(mexDir);');
  restore = onCleanup(@() rmdir(mexDir, 's'));

  N = 1000;
  P = [];
  seconds = zeros(1, 2);
  folders = {cmakeDir, mexDir};
  for k = 1:2
    clear('functions');
    addpath(folders{k});
    if isempty(P)
      P = simparams('nA', N / 2, 'nB', N / 2, 'tMax', 1000, 'tBurn', 100, 'snapInterval', Inf);
      w0 = 0.05 * (plastnet_uniform(1, N) < 0.1);
    end
    call = @() plastnet(P, 1, 2.2 * ones(N, 1), 16 * ones(N, 1), w0);
    call();                                   % loads the module
    best = Inf;
    for repetition = 1:5
      clock = tic;
      call();
      best = min(best, toc(clock));
    end
    seconds(k) = best;
    rmpath(folders{k});
  end
  fprintf('plastnet, N = %d, 1 s of network time, best of 5:\n', N);
  fprintf('  CMake build      %.3f s  (%s)\n', seconds(1), cmakeDir);
  fprintf('  build_mex build  %.3f s\n', seconds(2));
  fprintf('  ratio            %.2f\n', seconds(2) / seconds(1));
end

function folder = make_absolute(folder)
  if ~(numel(folder) > 0 && (folder(1) == '/' || (numel(folder) > 1 && folder(2) == ':')))
    folder = fullfile(pwd(), folder);
  end
end
