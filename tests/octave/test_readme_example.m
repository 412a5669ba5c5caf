function test_readme_example()
  % The first example of the README runs as written and the network fires.
  here = fileparts(mfilename('fullpath'));
  text = fileread(fullfile(here, '..', '..', 'README.md'));
  tokens = regexp(text, '## A first simulation \(Octave\)\s*```matlab\n(.*?)```', 'tokens', 'once');
  if isempty(tokens)
    error('test:failed', 'README has no first-simulation example');
  end
  code = strrep(tokens{1}, 'addpath build/octave', '');
  eval(code);
  if ~(exist('rates', 'var') && mean(rates) * 1000 > 1 && mean(rates) * 1000 < 100)
    error('test:failed', 'the README example should fire at a realistic rate');
  end
end
