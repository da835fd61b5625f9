; Sends itself the last real-time signal, which has no name of its own and
; ends a program without a core file.
section .text
global _start
_start:
    mov eax, 39         ; getpid
    syscall
    mov edi, eax
    mov esi, 64         ; SIGRTMAX
    mov eax, 62         ; kill
    syscall
    mov eax, 60
    xor edi, edi
    syscall
