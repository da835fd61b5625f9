$ cp {cases}/disasm/names.asm . && nasm -f elf64 -o names.o names.asm && ld -o names names.o 2>/dev/null
run: --disasm names
