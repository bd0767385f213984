" Action sources: *.act and *.ACT.
autocmd BufRead,BufNewFile *.act,*.ACT setfiletype act
