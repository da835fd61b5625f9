; A PE32 program with a code and a data section, field by field.
bits 32
    db 'MZ'
    times 0x3c-($-$$) db 0
    dd pe
    times 0x80-($-$$) db 0
pe: db 'PE', 0, 0
    dw 0x14c, 2
    dd 0, 0, 0
    dw opt_end - opt, 0x0102
opt: dw 0x10b
    db 0, 0
    dd 0x200, 0x200, 0
    dd 0x1000, 0x1000, 0x2000, 0x400000, 0x1000, 0x200
    dw 4, 0, 0, 0, 4, 0
    dd 0, 0x3000, 0x200, 0
    dw 3, 0
    dd 0x100000, 0x1000, 0x100000, 0x1000
    dd 0, 16
    times 32 dd 0
opt_end:
    db '.text', 0, 0, 0
    dd 0xA, 0x1000, 0x200, 0x200, 0, 0
    dw 0, 0
    dd 0x60000020
    db '.data', 0, 0, 0
    dd 0x200, 0x2000, 0x200, 0x400, 0, 0
    dw 0, 0
    dd 0xC0000040
    times 0x200-($-$$) db 0
    push ebp
    mov ebp, esp
    mov eax, [0x402000]
    pop ebp
    ret
    times 0x400-($-$$) db 0x90
    db 'PE data', 0
    times 0x600-($-$$) db 0
