# A folder is refused by its kind, without the size a too large file is told with.
$ mkdir sub
run: --disasm sub
