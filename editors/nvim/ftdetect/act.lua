-- Action sources: *.act and *.ACT.
vim.cmd([[autocmd BufRead,BufNewFile *.act,*.ACT setfiletype act]])
