function test_params_roundtrip()
  % simparams and solverparams put every named value at the position the
  % modules read it from, keep the rest, and refuse what they cannot place.
  [P0, simIndex] = simparams();
  [SP0, solverIndex] = solverparams();
  if numel(P0) ~= 35 || numel(SP0) ~= 13
    error('vector lengths %d and %d, expected 35 and 13', numel(P0), numel(SP0));
  end

  % Each name lands at its 1-based index and nowhere else.
  expectSim = struct('gL', 1, 'deltaT', 2, 'vT', 3, 'eL', 4, 'cm', 5, 'vTh', 6, 'vRe', 7, ...
                     'tRef', 8, 'inputCorr', 14, 'tMax', 15, 'tBurn', 16, 'dt', 17, 'nB', 18, ...
                     'nA', 19, 'tauSynA', 20, 'tauSynB', 21, 'wMax', 23, 'etaPlus', 27, ...
                     'etaMinus', 28, 'tauMinus', 29, 'tauPlus', 30, 'maxLag', 33, 'binWidth', 34, ...
                     'snapInterval', 35);
  expectSolver = struct('gL', 1, 'cm', 2, 'deltaT', 3, 'vT', 4, 'eL', 5, 'vTh', 6, 'vLb', 7, ...
                        'dV', 8, 'vRe', 9, 'tRef', 10, 'integralScale', 11, 'eSyn', 12, ...
                        'gSynScale', 13);
  check_placement(@simparams, P0, simIndex, expectSim, struct('inputCorr', 0.5, 'nA', 7, 'nB', 9, ...
                                                         'vRe', -80, 'dt', 0.05, 'etaMinus', -0.01));
  check_placement(@solverparams, SP0, solverIndex, expectSolver, struct('vRe', -80, 'vLb', -95));

  % Names are case-insensitive; a base vector is kept apart from the named entries.
  P = simparams(simparams('tMax', 1234), 'TMAX', 4321, 'dt', 0.2);
  if P(15) ~= 4321 || P(17) ~= 0.2 || any(P([1:14 16 18:35]) ~= P0([1:14 16 18:35]))
    error('simparams with a base vector changed the wrong entries');
  end

  % solverparams(SimParams) takes the neuron of the simulation.
  P = simparams('gL', 0.05, 'deltaT', 2, 'vT', -50, 'eL', -65, 'cm', 2, 'vTh', -20, 'vRe', -60, 'tRef', 3);
  SP = solverparams(P);
  for name = {'gL', 'deltaT', 'vT', 'eL', 'cm', 'vTh', 'vRe', 'tRef'}
    if SP(solverIndex.(name{1})) ~= P(simIndex.(name{1}))
      error('solverparams(P) does not carry %s over', name{1});
    end
  end
  if any(SP([7 8 11:13]) ~= SP0([7 8 11:13]))
    error('solverparams(P) changed the grid or conductance defaults');
  end

  % The modules read the constructed entries as the names say.
  P = simparams('nA', 4, 'nB', 3, 'tMax', 300, 'tBurn', 100, 'dt', 0.5, 'maxLag', 20, ...
                'binWidth', 4, 'snapInterval', 50);
  [z, noise, corrs, rates, snaps] = plastnet(P, 1, ones(7, 1), ones(7, 1), zeros(7));
  got = [numel(rates), numel(noise), size(corrs, 2), size(snaps, 3), size(z, 2)];
  want = [7, 600, 11, 4, 105];
  if ~isequal(got, want)
    error('plastnet sizes from simparams: got %s, expected %s', mat2str(got), mat2str(want));
  end
  SP = solverparams('vTh', -40, 'vLb', -90, 'dV', 0.5, 'vRe', -70, 'tRef', 0);
  [p0, ~, j0, r0] = eif_stationary(SP, 0, 2, 16, zeros(100, 1));
  kRe = round((-70 + 90) / 0.5);                       % 0-based reset index
  if numel(p0) ~= 100 || any(j0(1:kRe+1) ~= 0) || any(j0(kRe+2:end) ~= r0)
    error('eif_stationary does not read vTh, vLb, dV and vRe where solverparams puts them');
  end

  % What the constructors refuse.
  refusals = {
    @() simparams('tmax'),                 'simparams:badArguments'
    @() simparams('noSuchName', 1),        'simparams:unknownName'
    @() simparams('tMax', [1 2]),          'simparams:badValue'
    @() simparams('tMax', 'long'),         'simparams:badValue'
    @() simparams('nA', 2.5),              'simparams:badValue'
    @() simparams('nB', -1),               'simparams:badValue'
    @() simparams('inputCorr', 1.5),       'simparams:badValue'
    @() simparams(zeros(1, 10)),           'simparams:badBase'
    @() simparams('tRef', 0.05),           'simparams:badValue'
    @() simparams('dt', 3),                'simparams:badValue'
    @() simparams('gL', 0),                'simparams:badValue'
    @() simparams('vT', NaN),              'simparams:badValue'
    @() simparams('tBurn', 3000),          'simparams:badValue'
    @() simparams('etaMinus', 0.001),      'simparams:badValue'
    @() simparams(zeros(1, 35)),           'simparams:badValue'
    @() solverparams('integralScale', 0),  'solverparams:badValue'
    @() solverparams('tRef', -1),          'solverparams:badValue'
    @() solverparams('dV', 0),             'solverparams:badValue'
    @() solverparams('vRe', -20),          'solverparams:badValue'
    @() solverparams('vLb', -70),          'solverparams:badValue'
    @() solverparams(zeros(1, 5)),         'solverparams:badBase'
    @() solverparams('eSyn'),              'solverparams:badArguments'
  };
  for k = 1:rows(refusals)
    try
      refusals{k, 1}();
    catch err
      if ~strcmp(err.identifier, refusals{k, 2})
        error('case %d raised %s (%s), expected %s', k, err.identifier, err.message, refusals{k, 2});
      end
      continue;
    end
    error('case %d (%s) was accepted', k, func2str(refusals{k, 1}));
  end
end

function check_placement(constructor, defaults, index, expected, validValues)
  names = fieldnames(expected);
  if ~isequal(sort(names), sort(fieldnames(index)))
    error('%s: index names differ from the expected table', func2str(constructor));
  end
  for k = 1:numel(names)
    name = names{k};
    if index.(name) ~= expected.(name)
      error('%s: %s at index %d, expected %d', func2str(constructor), name, index.(name), expected.(name));
    end
    if isfield(validValues, name)
      value = validValues.(name);
    else
      value = 1000 + k;
    end
    p = constructor(name, value);
    changed = find(p ~= defaults);
    if p(expected.(name)) ~= value || any(changed ~= expected.(name))
      error('%s(''%s'', %g) changed entries %s', func2str(constructor), name, value, mat2str(changed));
    end
  end
end
