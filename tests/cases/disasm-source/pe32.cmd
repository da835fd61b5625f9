env: XDG_RUNTIME_DIR={tmp}
$ cp {cases}/disasm-source/pe32.asm . && nasm -f bin pe32.asm -o prog.exe
run: --disasm-source prog.exe
