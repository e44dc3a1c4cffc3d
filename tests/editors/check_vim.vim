" Run by check_vim.sh inside `vim -es` on sample.ovra: checks the file type
" and the highlight group at chosen places, and writes every mismatch to
" the file named by g:report (an empty file means all passed).
let s:fails = []
if &filetype !=# 'ovra'
  call add(s:fails, 'filetype is "' . &filetype . '", want ovra')
endif
if get(b:, 'current_syntax', '') !=# 'ovra'
  call add(s:fails, 'syntax file not loaded')
endif
" [line, text to find on that line, offset into it, wanted group]
let s:cases = [
      \ [1, 'A sink', 0, 'ovraBlockComment'],
      \ [2, 'sink', 0, 'ovraSink'],
      \ [2, 'audit', 0, 'ovraSinkName'],
      \ [2, 'kindmatch', 0, 'ovraSinkClause'],
      \ [2, 'priority', 0, 'ovraSinkClause'],
      \ [2, 'suppresses', 0, 'ovraSinkClause'],
      \ [2, '"app', 0, 'ovraString'],
      \ [2, ' 2', 1, 'ovraNumber'],
      \ [3, 'log', 0, 'ovraBuiltin'],
      \ [3, '{{', 0, 'ovraInterpDelim'],
      \ [3, 'event', 0, 'ovraSpecial'],
      \ [5, 'Func', 0, 'ovraKeyword'],
      \ [5, 'greet', 0, 'ovraFuncName'],
      \ [5, 'return', 0, 'ovraStatement'],
      \ [5, "'hi", 0, 'ovraString'],
      \ [5, '{{who', 2, 'ovraInterpolation'],
      \ [6, ':=', 0, 'ovraOperator'],
      \ [6, 'r"', 0, 'ovraRawString'],
      \ [6, '{{not', 0, 'ovraRawString'],
      \ [6, '# a line', 0, 'ovraLineComment'],
      \ [7, '10e+5', 0, 'ovraNumber'],
      \ [7, '10e+5', 4, 'ovraNumber'],
      \ [7, '1.5', 2, 'ovraNumber'],
      \ [8, 'IF', 0, 'ovraConditional'],
      \ [8, 'like', 0, 'ovraOperatorWord'],
      \ [8, '\{', 0, 'ovraString'],
      \ [8, 'notin', 0, 'ovraOperatorWord'],
      \ [8, 'break', 0, 'ovraStatement'],
      \ ]
for [s:lnum, s:text, s:off, s:want] in s:cases
  let s:col = stridx(getline(s:lnum), s:text)
  if s:col < 0
    call add(s:fails, printf('line %d has no "%s"', s:lnum, s:text))
    continue
  endif
  let s:got = synIDattr(synID(s:lnum, s:col + 1 + s:off, 1), 'name')
  if s:got !=# s:want
    call add(s:fails, printf('line %d at "%s"+%d: group "%s", want "%s"', s:lnum, s:text, s:off,
          \ s:got, s:want))
  endif
endfor
if v:errmsg !=# ''
  call add(s:fails, 'error while loading: ' . v:errmsg)
endif
call writefile(s:fails, g:report)
qall!
