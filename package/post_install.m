function post_install(desc)
  % pkg puts .m files and compiled modules into different folders, and Octave
  % shows the help text of a module only from a .m file beside it: the help
  % texts that the build left in src/ go into the modules' folder.
  % pkg runs this from the unpacked package, after the build.
  modules = dir(fullfile('src', '*.mex'));
  archDir = '';
  if ~isempty(modules)
    found = dir(fullfile(desc.archprefix, '*', modules(1).name));
    if ~isempty(found)
      archDir = found(1).folder;
    end
  end
  if isempty(archDir)
    error('eifstdp:install', 'post_install: the compiled modules were not installed under %s', ...
          desc.archprefix);
  end
  for k = 1:numel(modules)
    [~, name] = fileparts(modules(k).name);
    helpText = fullfile('src', [name '.m']);
    if exist(helpText, 'file')
      copyfile(helpText, fullfile(archDir, [name '.m']));
    end
  end
end
