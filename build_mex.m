function outDir = build_mex(outDir)
%BUILD_MEX  Build the four modules with mex, from MATLAB or Octave, in one call.
%
%   BUILD_MEX builds plastnet, eif_stationary, eif_isi_transform and
%   eif_linear_response from the sources of this project with the host's own
%   mex command, copies the help texts and the parameter constructors
%   (simparams, solverparams, with their helper in private/) beside them,
%   and prints the folder to add to the path. The default folder is
%   build/matlab under MATLAB and build/octave under Octave (the folder CMake
%   uses, so a later CMake build simply replaces the modules).
%   BUILD_MEX(OUTDIR) puts everything into OUTDIR instead.
%   D = BUILD_MEX(...) returns the folder.
%
%   The modules are compiled as C++17 with -O2 and without contraction of
%   a*b+c into fused multiply-adds, so that results agree to the last bit
%   with the CMake build. MATLAB builds use the R2017b array API (-R2017b:
%   separate real and imaginary parts) and link libut for Ctrl-C.
%
%   Example:
%     d = build_mex();  addpath(d);  help plastnet
%
%   See also MEX, PLASTNET, SIMPARAMS.

  root = fileparts(mfilename('fullpath'));
  isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  if nargin < 1 || isempty(outDir)
    if isOctave
      outDir = fullfile(root, 'build', 'octave');
    else
      outDir = fullfile(root, 'build', 'matlab');
    end
  end
  if ~exist(outDir, 'dir')
    mkdir(outDir);
  end

  % Each module: its gateway, the host binding, and the kernel, which is every
  % other source file of its folder (the same sets as the CMake build).
  host = {fullfile(root, 'host', 'gateway.cpp'), fullfile(root, 'host', 'host_services_mex.cpp')};
  sims = fullfile(root, 'sims');
  solvers = fullfile(root, 'solvers');
  modules = {
    'plastnet', sims, [{fullfile(sims, 'plastnet_gateway.cpp')}, host, kernel_sources(sims)]
    'eif_stationary', solvers, [{fullfile(solvers, 'eif_stationary_gateway.cpp')}, host, kernel_sources(solvers)]
    'eif_isi_transform', solvers, [{fullfile(solvers, 'eif_isi_transform_gateway.cpp')}, host, kernel_sources(solvers)]
    'eif_linear_response', solvers, [{fullfile(solvers, 'eif_linear_response_gateway.cpp')}, host, kernel_sources(solvers)]
  };

  for k = 1:size(modules, 1)
    name = modules{k, 1};
    includes = {['-I' fullfile(root, 'host')], ['-I' modules{k, 2}]};
    sources = modules{k, 3};
    fprintf('build_mex: building %s\n', name);
    if isOctave
      % mkoctfile takes its compiler flags from the environment.
      oldFlags = getenv('CXXFLAGS');
      restore = onCleanup(@() setenv('CXXFLAGS', oldFlags));
      setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' -std=c++17 -O2 -ffp-contract=off -fno-fast-math -fno-math-errno -pthread']);
      mex('-DHOST_OCTAVE', includes{:}, '-o', fullfile(outDir, [name '.mex']), sources{:});
      clear restore;
    else
      % MATLAB's mex defines MATLAB_MEX_FILE itself.
      if ispc
        flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise', 'OPTIMFLAGS=/O2 /DNDEBUG'};
      else
        flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math -fno-math-errno -pthread', ...
                 'CXXOPTIMFLAGS=-O2 -DNDEBUG', 'LDFLAGS=$LDFLAGS -pthread'};
      end
      mex('-R2017b', '-silent', flags{:}, includes{:}, '-outdir', outDir, '-output', name, sources{:}, '-lut');
    end
  end

  helpFiles = {'plastnet.m', 'eif_stationary.m', 'eif_isi_transform.m', 'eif_linear_response.m', ...
               'simparams.m', 'solverparams.m', fullfile('private', 'set_named_entries.m')};
  if ~exist(fullfile(outDir, 'private'), 'dir')
    mkdir(fullfile(outDir, 'private'));
  end
  for k = 1:numel(helpFiles)
    copyfile(fullfile(root, 'matlab', helpFiles{k}), fullfile(outDir, helpFiles{k}));
  end
  fprintf('build_mex: the four modules, their help texts, simparams and solverparams are in\n  %s\n', outDir);
  fprintf('build_mex: use them with  addpath(''%s'')\n', outDir);
end

function files = kernel_sources(folder)
  listing = dir(fullfile(folder, '*.cpp'));
  names = sort({listing.name});
  names = names(cellfun(@isempty, regexp(names, '_gateway\.cpp$', 'once')));
  files = cellfun(@(n) fullfile(folder, n), names, 'UniformOutput', false);
end
