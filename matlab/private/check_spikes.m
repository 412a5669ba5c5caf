function check_spikes(caller, spikes)
% CHECK_SPIKES(CALLER, SPIKES) refuses anything but plastnet's spike times,
% a real 2-by-S double array (times; 1-based neuron indices), with the
% error CALLER:badInput. A NaN or infinite time, or an index that is not a
% whole number >= 1, would match no span and no neuron and so drop its
% spike without a word: the first such column is named instead.
if ~isa(spikes, 'double') || ~isreal(spikes) || issparse(spikes) || ndims(spikes) ~= 2 || size(spikes, 1) ~= 2
  error([caller ':badInput'], 'SPIKES must be a real 2-by-S double array (times; 1-based neuron indices)');
end
badTime = find(~isfinite(spikes(1, :)), 1);
if ~isempty(badTime)
  error([caller ':badInput'], 'SPIKES(1, %d), a spike time, is %g: spike times must be finite', ...
        badTime, spikes(1, badTime));
end
neurons = spikes(2, :);
badNeuron = find(~(neurons >= 1 & neurons == fix(neurons) & isfinite(neurons)), 1);
if ~isempty(badNeuron)
  error([caller ':badInput'], 'SPIKES(2, %d), a neuron index, is %g: it must be a whole number >= 1', ...
        badNeuron, neurons(badNeuron));
end
end
