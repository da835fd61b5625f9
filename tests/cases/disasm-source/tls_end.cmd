env: XDG_RUNTIME_DIR={tmp}
$ cp {cases}/disasm-source/tls_end.asm . && nasm -f elf64 tls_end.asm -o t.o && ld -pie -dynamic-linker /lib64/ld-linux-x86-64.so.2 -o t t.o
run: --disasm-source t
