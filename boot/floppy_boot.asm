; Boot code of the new floppy images, from byte 62 of the boot sector to the
; 55 AA signature. It moves the sector 512 bytes up, prints the banner, and
; starts the first hard disk when its sector 0 ends in 55 AA; otherwise it
; prints the second message, waits for a key and asks the BIOS to boot again.
; Assembled with: nasm -f bin -o floppy_boot.bin floppy_boot.asm

        bits 16
        org 0x7C3E

LOAD    equ 0x7C00
MOVED   equ 0x7E00
SHIFT   equ MOVED - LOAD

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, LOAD
        sti
        cld
        mov si, LOAD
        mov di, MOVED
        mov cx, 256
        rep movsw
        jmp 0:moved + SHIFT

moved:
        mov si, banner + SHIFT
        call print
        mov ax, 0x0201          ; read one sector
        mov bx, LOAD
        mov cx, 0x0001          ; cylinder 0, sector 1
        mov dx, 0x0080          ; head 0, first hard disk
        int 0x13
        jc no_disk
        cmp word [LOAD + 510], 0xAA55
        jne no_disk
        mov dl, 0x80
        jmp 0:LOAD

no_disk:
        mov si, failed + SHIFT
        call print
flush:
        mov ah, 1
        int 0x16
        jz wait_key
        xor ah, ah
        int 0x16
        jmp flush
wait_key:
        xor ah, ah
        int 0x16
        int 0x19

print:
        lodsb
        or al, al
        jz .done
        mov ah, 0x0E
        mov bx, 7
        int 0x10
        jmp print
.done:
        ret

        times (180 - 62) - ($ - $$) db 0
banner:
        db 13, 10, "Quarnell floppy image", 13, 10
        db "No Systemdisk. Booting from harddisk", 13, 10, 0

        times (441 - 62) - ($ - $$) db 0
failed:
        db "Cannot load from harddisk.", 10, 13
        db "Insert Systemdisk and press any key.", 10, 13, 0

        times (510 - 62) - ($ - $$) db 0
