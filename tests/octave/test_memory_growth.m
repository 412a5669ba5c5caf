function test_memory_growth()
  % Hundreds of calls of every module, valid ones and ones that end in an
  % error after the module has taken memory or made outputs, do not grow the
  % resident memory of the Octave process. Each call takes a megabyte or more,
  % so a leak of the working memory or of the outputs would add hundreds of
  % megabytes; the tolerance allows for the allocator's own slack.
  calls = build_calls();
  for round = 1:40      % warm up the allocator and Octave's caches
    run_round(calls);
  end
  before = resident_kb();
  rounds = 300;
  for round = 1:rounds
    run_round(calls);
  end
  after = resident_kb();
  growth_mb = (after - before) / 1024;
  printf('  %d rounds of %d calls: resident memory %.1f MB -> %.1f MB\n', rounds, numel(calls), ...
         before / 1024, after / 1024);
  if growth_mb > 48
    error('test:failed', 'resident memory grew by %.1f MB over %d rounds', growth_mb, rounds);
  end
end

function calls = build_calls()
  % Each entry: {function handle, expected error identifier or ''}.
  calls = {};

  % plastnet: 200 neurons, 50 steps; the weight matrix alone is 320 kB.
  P = zeros(1, 35);
  P(1) = 0.1; P(2) = 1.4; P(3) = -48; P(4) = -72; P(5) = 1;
  P(6) = -30; P(7) = -72; P(8) = 2; P(14) = 0.3;
  P(15) = 5; P(16) = 1; P(17) = 0.1; P(18) = 100; P(19) = 100;
  P(20) = 5; P(21) = 8; P(23) = 1; P(27) = 0.05; P(28) = -0.04;
  P(29) = 20; P(30) = 15; P(33) = 2; P(34) = 1; P(35) = 1;
  N = 200;
  bias = 3 * ones(N, 1);
  noiseD = 16 * ones(N, 1);
  w0 = 0.3 * (mod(reshape(0:N*N-1, N, N), 3) ~= 0);
  calls{end+1} = {@() plastnet(P, 7, bias, noiseD, w0), ''};
  calls{end+1} = {@() nargout5(@plastnet, P, 7, bias, noiseD, w0), ''};
  calls{end+1} = {@() plastnet(P, 7, bias, noiseD), 'plastnet:nargin'};
  calls{end+1} = {@() plastnet(P, 7, bias(1:N-1), noiseD, w0), 'plastnet:badInput'};
  calls{end+1} = {@() plastnet(P, 7, bias, noiseD, w0(:, 1:N-1)), 'plastnet:badInput'};
  % More snapshots than the gateway will ask for: fails after outputs exist.
  big = P; big(18) = 512; big(19) = 512; big(15) = 10; big(16) = 0; big(17) = 1; big(35) = 10 / 1.5e9;
  M = 1024;
  bigW = zeros(M);
  calls{end+1} = {@() nargout5(@plastnet, big, 7, ones(M, 1), ones(M, 1), bigW), 'plastnet:outOfMemory'};

  % The solvers on a grid of 70000 points: megabytes of working memory per call.
  S = [0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.001, -72.0, 2.0, 1.0, 0.0, 1.0];
  n = floor((S(6) - S(7)) / S(8));
  wGrid = 0.5 * ones(n, 1);
  [p0, pUnit, ~, r0] = eif_stationary(S, 0.02, 2.5, 16, wGrid);
  freqs = [0.001 0.01 0.1];
  calls{end+1} = {@() nargout5(@eif_stationary, S, 0.02, 2.5, 16, wGrid), ''};
  calls{end+1} = {@() eif_stationary(S, 0.02, 2.5, 16, wGrid(1:n-1)), 'eif_stationary:badInput'};
  calls{end+1} = {@() eif_stationary(S, 0.02, 2.5, 16), 'eif_stationary:nargin'};
  calls{end+1} = {@() eif_isi_transform(S(1:10), 2.5, 16, freqs), ''};
  calls{end+1} = {@() eif_isi_transform(S(1:10), 2.5, 16, single(freqs)), 'eif_isi_transform:badInput'};
  calls{end+1} = {@() eif_isi_transform(S(1:9), 2.5, 16, freqs), 'eif_isi_transform:badInput'};
  calls{end+1} = {@() nargout3(@eif_linear_response, S, 0.02, 2.5, 16, wGrid, 0.1, r0, p0, pUnit, freqs), ''};
  calls{end+1} = {@() eif_linear_response(S, 0.02, 2.5, 16, wGrid, 0.1, r0, p0, pUnit(1:n-1), freqs), ...
                  'eif_linear_response:badInput'};
  calls{end+1} = {@() eif_linear_response(S, 0.02, 2.5, 16, wGrid, 0.1, r0, p0, pUnit, sparse(freqs)), ...
                  'eif_linear_response:badInput'};
end

function run_round(calls)
  for k = 1:numel(calls)
    f = calls{k}{1};
    id = calls{k}{2};
    try
      f();
      got = '';
    catch err
      got = err.identifier;
    end
    if ~strcmp(got, id)
      error('test:failed', 'call %d (%s): expected "%s", got "%s"', k, func2str(f), id, got);
    end
  end
end

function nargout5(f, varargin)
  [a, b, c, d, e] = f(varargin{:}); %#ok<ASGLU>
end

function nargout3(f, varargin)
  [a, b, c] = f(varargin{:}); %#ok<ASGLU>
end

function kb = resident_kb()
  text = fileread('/proc/self/status');
  token = regexp(text, 'VmRSS:\s*(\d+)\s*kB', 'tokens', 'once');
  if isempty(token)
    error('test:failed', 'no VmRSS line in /proc/self/status');
  end
  kb = str2double(token{1});
end
