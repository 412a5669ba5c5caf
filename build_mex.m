function [outDir, built] = build_mex(outDir)
%BUILD_MEX  Build the modules with mex, from MATLAB or Octave, in one call.
%
%   BUILD_MEX builds plastnet, plastnet_uniform, eif_stationary,
%   eif_isi_transform, eif_linear_response and eif_discrete (and plastnet_theory where its
%   sources are present) from the sources of this project with the host's
%   own mex command, copies the help texts, the parameter constructors
%   (simparams, solverparams, with their helpers in private/) and the other
%   functions of matlab/ beside them,
%   and prints the folder to add to the path. The default folder is
%   build/matlab under MATLAB and build/octave under Octave (the folder CMake
%   uses, so a later CMake build simply replaces the modules).
%   BUILD_MEX(OUTDIR) puts everything into OUTDIR instead.
%   [D, NAMES] = BUILD_MEX(...) returns the folder and the names of the
%   modules built.
%
%   The modules are compiled as C++17 with the flags of the CMake build:
%   -O2, no contraction of a*b+c into fused multiply-adds, no fast-math, and
%   with GCC the dynamic vectoriser cost model (without it plastnet runs
%   about 1.5 times slower, with the same bits). Results agree to the last
%   bit with the CMake build. MATLAB builds use the R2017b array API
%   (-R2017b: separate real and imaginary parts) and link libut for Ctrl-C.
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

  modules = module_table(root);
  host = {fullfile(root, 'host', 'gateway.cpp'), fullfile(root, 'host', 'host_services_mex.cpp')};
  for k = 1:numel(modules)
    m = modules(k);
    options = [{['-I' fullfile(root, 'host')]}, strcat('-I', m.includes), m.defines];
    sources = [{m.gateway}, host, m.kernel];
    fprintf('build_mex: building %s\n', m.name);
    if isOctave
      build_octave(m.name, outDir, options, sources);
    else
      build_matlab(m.name, outDir, options, sources);
    end
  end
  built = {modules.name};
  copy_help_files(root, outDir, built);
  fprintf('build_mex: %s, their help texts, simparams and solverparams are in\n  %s\n', ...
          strjoin(built, ', '), outDir);
  fprintf('build_mex: use them with  addpath(''%s'')\n', outDir);
end

function modules = module_table(root)
  % Every module, in one place: its gateway, its kernel sources (every other
  % source file of its kernel folders, the sets the CMake build compiles in),
  % include folders and definitions.
  sims = fullfile(root, 'sims');
  solvers = fullfile(root, 'solvers');
  theory = fullfile(root, 'network_theory');
  modules = struct('name', {}, 'gateway', {}, 'kernel', {}, 'includes', {}, 'defines', {});
  modules(end+1) = module('plastnet', sims, {sims});
  modules(end+1) = module('plastnet_uniform', sims, {sims});
  for name = {'eif_stationary', 'eif_isi_transform', 'eif_linear_response', 'eif_discrete'}
    % sims for the simulation's fast exponential (random.h), which the
    % discrete-time neuron evaluates; no source of sims is compiled in.
    modules(end+1) = module(name{1}, solvers, {solvers}, {sims});
  end
  if exist(fullfile(theory, 'plastnet_theory_gateway.cpp'), 'file')
    % Eigen under its MPL2 part only, as in the CMake build.
    modules(end+1) = module('plastnet_theory', theory, {theory, solvers, sims}, ...
                            {eigen_include()}, {'-DEIGEN_MPL2_ONLY'});
  end
  if exist(fullfile(theory, 'plastnet_trajectory_gateway.cpp'), 'file')
    modules(end+1) = module('plastnet_trajectory', theory, {theory, solvers, sims}, ...
                            {eigen_include()}, {'-DEIGEN_MPL2_ONLY'});
  end
end

function m = module(name, folder, kernelFolders, extraIncludes, defines)
  if nargin < 4, extraIncludes = {}; end
  if nargin < 5, defines = {}; end
  kernel = cellfun(@kernel_sources, kernelFolders, 'UniformOutput', false);
  m = struct('name', name, 'gateway', fullfile(folder, [name '_gateway.cpp']), ...
             'kernel', {[kernel{:}]}, 'includes', {[kernelFolders, extraIncludes]}, ...
             'defines', {defines});
end

function folder = eigen_include()
  % Eigen is header-only; EIGEN3_INCLUDE_DIR points elsewhere than Debian's.
  folder = getenv('EIGEN3_INCLUDE_DIR');
  if isempty(folder)
    folder = '/usr/include/eigen3';
  end
end

function build_octave(name, outDir, includes, sources)
  % mkoctfile takes its compiler flags from the environment.
  flags = '-std=c++17 -O2 -DNDEBUG -ffp-contract=off -fno-fast-math -fno-math-errno -pthread';
  if is_gnu_compiler(mkoctfile('-p', 'CXX'))
    flags = [flags ' -fvect-cost-model=dynamic'];
  end
  oldFlags = getenv('CXXFLAGS');
  restore = onCleanup(@() setenv('CXXFLAGS', oldFlags));
  setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' ' flags]);
  mex('-DHOST_OCTAVE', includes{:}, '-o', fullfile(outDir, [name '.mex']), sources{:});
end

function build_matlab(name, outDir, includes, sources)
  % MATLAB's mex defines MATLAB_MEX_FILE itself.
  compiler = mex.getCompilerConfigurations('C++', 'Selected');
  shortName = lower(compiler(1).ShortName);
  isGnu = ~isempty(strfind(shortName, 'g++')) || ~isempty(strfind(shortName, 'mingw'));
  if ispc && ~isGnu
    flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise', 'OPTIMFLAGS=/O2 /DNDEBUG'};
  else
    % GCC and Clang on Linux and macOS, and MinGW's GCC on Windows.
    cxx = '-std=c++17 -ffp-contract=off -fno-fast-math -fno-math-errno -pthread';
    if isGnu
      cxx = [cxx ' -fvect-cost-model=dynamic'];
    end
    flags = {['CXXFLAGS=$CXXFLAGS ' cxx], 'CXXOPTIMFLAGS=-O2 -DNDEBUG', 'LDFLAGS=$LDFLAGS -pthread'};
  end
  mex('-R2017b', '-silent', flags{:}, includes{:}, '-outdir', outDir, '-output', name, sources{:}, '-lut');
end

function yes = is_gnu_compiler(command)
  [status, text] = system([strtrim(command) ' --version']);
  yes = status == 0 && isempty(strfind(lower(text), 'clang')) && ...
        (~isempty(strfind(text, 'Free Software Foundation')) || ~isempty(strfind(lower(text), 'gcc')));
end

function copy_help_files(root, outDir, built)
  % The help texts of the modules built, and every function file of the
  % toolkit (constructors, analysis functions); the constructors' helpers
  % (and their table) in private/ are seen by the toolkit's functions only.
  % A help text of a module not built is left out: a file of comments alone
  % would stand where the module is missing.
  matlabDir = fullfile(root, 'matlab');
  listing = dir(fullfile(matlabDir, '*.m'));
  names = {listing.name};
  keep = cellfun(@(n) is_function_file(fullfile(matlabDir, n)), names) | ismember(names, strcat(built, '.m'));
  helpers = dir(fullfile(matlabDir, 'private', '*.*'));
  helpers = helpers(~[helpers.isdir]);
  files = [names(keep), strcat(['private' filesep], {helpers.name})];
  if ~exist(fullfile(outDir, 'private'), 'dir')
    mkdir(fullfile(outDir, 'private'));
  end
  for k = 1:numel(files)
    copyfile(fullfile(matlabDir, files{k}), fullfile(outDir, files{k}));
  end
  % eifstdp_version, from the file VERSION (the Octave package brings its own).
  template = fullfile(matlabDir, 'eifstdp_version.m.in');
  if exist(template, 'file') && exist(fullfile(root, 'VERSION'), 'file')
    version = strtrim(fileread(fullfile(root, 'VERSION')));
    fid = fopen(fullfile(outDir, 'eifstdp_version.m'), 'w');
    fwrite(fid, strrep(fileread(template), '@EIF_VERSION@', version));
    fclose(fid);
  end
end

function yes = is_function_file(file)
  yes = ~isempty(regexp(fileread(file), '(^|\n)\s*function\s', 'once'));
end

function files = kernel_sources(folder)
  listing = dir(fullfile(folder, '*.cpp'));
  names = sort({listing.name});
  names = names(cellfun(@isempty, regexp(names, '_gateway\.cpp$', 'once')));
  files = cellfun(@(n) fullfile(folder, n), names, 'UniformOutput', false);
end
