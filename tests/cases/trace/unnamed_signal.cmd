# A signal without a name of its own is shown by that word, as a stop and as the exit it causes.
$ cp {cases}/trace/last_signal.asm . && nasm -f elf64 -o last_signal.o last_signal.asm && ld -o last_signal last_signal.o
run: --trace {tmp}/last_signal 0
