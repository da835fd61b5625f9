; Prints the last eight bytes of its own file between brackets.
bits 64
global _start
section .text
_start:
    mov eax, 2
    lea rdi, [rel path]
    xor esi, esi
    syscall
    mov ebx, eax
    mov edi, eax
    mov rsi, -8
    mov edx, 2
    mov eax, 8
    syscall
    mov edi, ebx
    lea rsi, [rel buf + 1]
    mov edx, 8
    xor eax, eax
    syscall
    mov edi, 1
    lea rsi, [rel buf]
    mov edx, 11
    mov eax, 1
    syscall
    mov eax, 60
    xor edi, edi
    syscall
section .rodata
path: db "/proc/self/exe", 0
section .data
buf: db "[", "........", "]", 10
