function nWindows = count_windows(caller, tStart, tEnd, window)
% NWINDOWS = COUNT_WINDOWS(CALLER, TSTART, TEND, WINDOW) is the number of
% whole windows of length WINDOW in [TSTART, TEND), refused with
% CALLER:badInput unless the span and window are finite and there are at
% least two (statistics over windows need a spread).
real_scalar = @(x) isa(x, 'double') && isscalar(x) && isreal(x) && isfinite(x);
if ~real_scalar(tStart) || ~real_scalar(tEnd) || ~real_scalar(window) || window <= 0
  error([caller ':badInput'], 'TSTART and TEND must be finite scalars and WINDOW a positive one (ms)');
end
nWindows = floor((tEnd - tStart) / window);
if nWindows < 2
  error([caller ':badInput'], 'the span TEND - TSTART = %g ms holds fewer than two windows of %g ms', ...
        tEnd - tStart, window);
end
end
