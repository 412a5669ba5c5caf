%PLASTNET_UNIFORM  Uniform random numbers from the generator of plastnet, the same in every host.
%
%   U = PLASTNET_UNIFORM(SEED, N)     N-by-N matrix
%   U = PLASTNET_UNIFORM(SEED, M, N)  M-by-N matrix
%
%   Returns uniform deviates strictly between 0 and 1 from the generator
%   that PLASTNET draws its noise from, seeded as PLASTNET seeds it: the
%   stream starts afresh on every call, so U depends on SEED, M and N alone,
%   and the column-major order U(:) is the order of the draws (the first
%   M*N values of PLASTNET_UNIFORM(SEED, K) for a larger K are U(:)). Each
%   value is a single-precision number held in a double.
%
%   MATLAB's and Octave's RAND give different numbers for the same seed, so
%   a connectivity mask drawn with RAND gives a study different networks in
%   the two hosts. Drawn with PLASTNET_UNIFORM, it is the same network to
%   the last bit in MATLAB, Octave and every process of a cluster, and the
%   host's own generator is left as it was.
%
%   Inputs (real double scalars):
%     SEED  the generator seed, as for PLASTNET: the magnitude of its whole
%           part counts (5, -5 and 5.9 give the same numbers), and must be
%           at most 2147483398.
%     M, N  whole numbers from 0 (an empty matrix) to 2^50.
%
%   Output:
%     U     M-by-N double matrix.
%
%   Errors: plastnet_uniform:nargin, :nargout, :badInput (a seed or size
%   that is not a real scalar in range; the message names it),
%   :outOfMemory, :interrupted (Ctrl-C during a very large draw; nothing is
%   returned).
%
%   Example: a random 10 % mask without autapses, and a plastnet call on it
%     N = 100;
%     mask = plastnet_uniform(7, N) < 0.1;
%     mask(1:N+1:end) = false;
%     P = simparams('nA', 50, 'nB', 50, 'tMax', 500, 'tBurn', 100);
%     [~, ~, ~, rates] = plastnet(P, 42, 2.3 * ones(N, 1), 16 * ones(N, 1), 0.3 * mask);
%
%   See also PLASTNET, SIMPARAMS.
