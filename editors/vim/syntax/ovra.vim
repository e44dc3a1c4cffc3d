" Vim syntax file
" Language: OVRA
" Filenames: *.ovra
"
" Keywords are matched in any letter case, as the language does (IF, If and
" if are the same keyword). Names are ASCII letters and digits only, so an
" underscore never belongs to a name.

if exists("b:current_syntax")
  finish
endif
let s:cpo_save = &cpo
set cpo&vim

syntax case ignore

syntax keyword ovraConditional if elif else
syntax keyword ovraRepeat      for
syntax keyword ovraStatement   break continue return
syntax keyword ovraException   try except finally
syntax keyword ovraInclude     import as
syntax keyword ovraKeyword     func
syntax keyword ovraSink        sink nextgroup=ovraSinkName skipwhite
syntax keyword ovraSinkClause  kindmatch scopematch statematch priority suppresses
syntax keyword ovraOperatorWord and or not like in notin hasprefix hassuffix
syntax keyword ovraBoolean     true false
syntax keyword ovraNull        null
syntax keyword ovraBuiltin     range new len del add concat dumpenv doc raise
syntax keyword ovraBuiltin     addEvent addEventAndWait log error debug
syntax keyword ovraSpecial     this super event

syntax match ovraSinkName    "\<[A-Za-z][A-Za-z0-9]*\>" contained
syntax match ovraFuncName    "\%(\<func\s\+\)\@<=[A-Za-z][A-Za-z0-9]*"

" Numbers: digits with an optional fraction and an exponent written e+NN
" (a bare e or e- does not belong to a number).
syntax match ovraNumber      "\<\d\+\%(\.\d\+\)\=\%(e+\d\+\)\=\>"

syntax match ovraOperator    ":=\|==\|!=\|>=\|<=\|//\|[-+*/%<>=:]"

" Ordinary strings interpret escapes and {{ }} interpolation; raw strings
" (r"..." and r'...') keep every character as written.
syntax match  ovraEscape      "\\\%([abfnrtv\\\"]\|\o\{3}\|x\x\{2}\|u\x\{4}\|U\x\{8}\)" contained
syntax region ovraInterpolation matchgroup=ovraInterpDelim start="{{" end="}}" contained contains=TOP
" A quote right after a backslash never closes a string; only that one
" character is looked at.
syntax region ovraString      start=+"+ skip=+\\"+ end=+"+ contains=ovraEscape,ovraInterpolation
syntax region ovraString      start=+'+ skip=+\\'+ end=+'+ contains=ovraEscape,ovraInterpolation
syntax region ovraRawString   start=+\<r"+ end=+"+
syntax region ovraRawString   start=+\<r'+ end=+'+

syntax keyword ovraTodo       TODO FIXME XXX contained
syntax match  ovraLineComment "#.*$" contains=ovraTodo
syntax region ovraBlockComment start="/\*" end="\*/" contains=ovraTodo

highlight default link ovraConditional  Conditional
highlight default link ovraRepeat       Repeat
highlight default link ovraStatement    Statement
highlight default link ovraException    Exception
highlight default link ovraInclude      Include
highlight default link ovraKeyword      Keyword
highlight default link ovraSink         Keyword
highlight default link ovraSinkClause   Type
highlight default link ovraSinkName     Function
highlight default link ovraFuncName     Function
highlight default link ovraOperatorWord Operator
highlight default link ovraOperator     Operator
highlight default link ovraBoolean      Boolean
highlight default link ovraNull         Constant
highlight default link ovraBuiltin      Function
highlight default link ovraSpecial      Identifier
highlight default link ovraNumber       Number
highlight default link ovraString       String
highlight default link ovraRawString    String
highlight default link ovraEscape       SpecialChar
highlight default link ovraInterpDelim  Delimiter
highlight default link ovraLineComment  Comment
highlight default link ovraBlockComment Comment
highlight default link ovraTodo         Todo

let b:current_syntax = "ovra"
let &cpo = s:cpo_save
unlet s:cpo_save
