" OVRA source files.
autocmd BufRead,BufNewFile *.ovra setfiletype ovra
