; Starts a thread that sets `done` and ends; the program waits for it and
; exits with 5.
section .bss
stack:  resb 4096
done:   resd 1
section .text
global _start, idle
_start:
    mov eax, 56             ; clone(VM | FS | FILES | SIGHAND | THREAD | SYSVSEM, stack)
    mov edi, 0x50F00
    lea rsi, [rel stack + 4096]
    xor edx, edx
    xor r10d, r10d
    xor r8d, r8d
    syscall
    test rax, rax
    jz thread
idle:
    pause
    cmp dword [rel done], 0
    je idle
    mov eax, 231            ; exit_group(5)
    mov edi, 5
    syscall
thread:
    mov dword [rel done], 1
    mov eax, 60             ; exit: this thread only
    xor edi, edi
    syscall
