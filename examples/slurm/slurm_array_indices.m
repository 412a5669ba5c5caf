function [indices, throttle] = slurm_array_indices(ranges)
%SLURM_ARRAY_INDICES  The task indices of Slurm's --array syntax.
%
%   [INDICES, THROTTLE] = SLURM_ARRAY_INDICES('1-1000%200') gives 1:1000 and
%   200; '1,3,5-9' and '0-20:5' (a step) are read too. THROTTLE is [] when
%   the text has no %N.

  throttle = [];
  at = strfind(ranges, '%');
  if ~isempty(at)
    throttle = str2double(ranges(at(1)+1:end));
    ranges = ranges(1:at(1)-1);
  end
  indices = zeros(1, 0);
  items = strsplit(ranges, ',');
  for k = 1:numel(items)
    range = sscanf(strrep(strrep(items{k}, '-', ' '), ':', ' '), '%d')';
    switch numel(range)
      case 1, indices = [indices, range];
      case 2, indices = [indices, range(1):range(2)];
      case 3, indices = [indices, range(1):range(3):range(2)];
      otherwise
        error('slurm_array_indices:badArray', 'slurm_array_indices: cannot read the array "%s"', ranges);
    end
  end
  indices = unique(indices);
end
