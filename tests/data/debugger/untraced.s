; Makes a child with clone(CLONE_UNTRACED): no debugger follows it, and it
; stays in the program's process group. The child writes its pid (4 bytes)
; and sleeps forever, and so does the program.
section .data
ts: dq 1000, 0
pid: dd 0
section .text
global _start
_start:
    mov eax, 56         ; clone(CLONE_UNTRACED | SIGCHLD, 0, 0, 0, 0): a fork
    mov edi, 0x00800011
    xor esi, esi
    xor edx, edx
    xor r10d, r10d
    xor r8d, r8d
    syscall
    test eax, eax
    jnz sleep_forever
    mov eax, 39         ; getpid
    syscall
    mov [rel pid], eax
    mov eax, 1
    mov edi, 1
    lea rsi, [rel pid]
    mov edx, 4
    syscall
sleep_forever:
    mov eax, 35
    lea rdi, [rel ts]
    xor esi, esi
    syscall
    jmp sleep_forever
