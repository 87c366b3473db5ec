" KOB source files: name.kob (and NAME.KOB), codes.kob included.
autocmd BufNewFile,BufRead *.kob,*.KOB setfiletype kob
