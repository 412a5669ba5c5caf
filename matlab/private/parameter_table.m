function t = parameter_table(vector)
  % T = PARAMETER_TABLE(VECTOR) reads the entries of VECTOR ('sim' or
  % 'solver') from parameter_table.txt beside this file, the table that the
  % Python package reads too. T has the fields names (cell), positions,
  % defaults, domains (cell of condition lists) and meanings (cell), in the
  % order of the file. Read once per session.
  persistent tables
  if isempty(tables)
    tables = read_table(fullfile(fileparts(mfilename('fullpath')), 'parameter_table.txt'));
  end
  t = tables.(vector);
end

function tables = read_table(file)
  text = fileread(file);
  empty = struct('names', {{}}, 'positions', [], 'defaults', [], 'domains', {{}}, 'meanings', {{}});
  tables = struct('sim', empty, 'solver', empty);
  % In MATLAB "\n" is a backslash and an n, not a newline; a file
  % checked out with CRLF ends its lines in \r.
  lines = regexp(text, '\r?\n', 'split');
  for k = 1:numel(lines)
    line = strtrim(lines{k});
    if isempty(line) || line(1) == '#'
      continue;
    end
    parts = regexp(line, '^(\S+)\s+(\d+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(.*)$', 'tokens', 'once');
    if isempty(parts) || ~isfield(tables, parts{1})
      error('parameter_table:badTable', '%s line %d cannot be read: %s', file, k, line);
    end
    t = tables.(parts{1});
    t.names{end+1} = parts{3};
    t.positions(end+1) = str2double(parts{2});
    t.defaults(end+1) = str2double(parts{4});
    t.domains{end+1} = strsplit(parts{5}, ',');
    t.meanings{end+1} = parts{6};
    tables.(parts{1}) = t;
  end
end
