$ cp {cases}/disasm/dyn64.asm . && nasm -f elf64 -o dyn64.o dyn64.asm && ld -o dyn64 dyn64.o -dynamic-linker /lib64/ld-linux-x86-64.so.2 -lc
run: --disasm dyn64
