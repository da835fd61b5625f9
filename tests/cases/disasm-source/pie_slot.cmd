env: XDG_RUNTIME_DIR={tmp}
$ cp {cases}/disasm-source/pie_slot.asm . && nasm -f elf64 pie_slot.asm -o p.o && ld -pie -dynamic-linker /lib64/ld-linux-x86-64.so.2 -o p p.o
run: --disasm-source p
