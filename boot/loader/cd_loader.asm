; El Torito no-emulation loader of a multi-boot disc: four 512-byte sectors,
; loaded by the BIOS at 07C0:0000 with DL = the CD's drive. It finds the
; primary volume descriptor, looks up MBOOT.BIN in the root folder (any case,
; version ignored), loads it at 8000:0000 and starts it with DL = the drive.
; On failure it says why, waits for a key and hands back to the BIOS.

        bits 16
        cpu 386
        org 0x7C00

SECBUF_SEG      equ 0x0100
MENU_SEG        equ 0x8000
MENU_MAX_BYTES  equ 0x10000

start:
        jmp 0:go
go:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        mov [cd_drive], dl
        call find_root
        mov si, msg_no_volume
        jc fail
        mov eax, [root_lba]
        mov edx, [root_size]
        mov si, name_menu
        call find_entry
        mov si, msg_no_menu
        jc fail
        test bl, DR_FLAG_DIR
        jnz fail
        or edx, edx
        jz fail
        mov si, msg_too_large
        cmp edx, MENU_MAX_BYTES
        ja fail
        add edx, SECTOR - 1
        shr edx, 11
        mov cx, dx
        push word MENU_SEG
        pop es
        call read_sectors
        mov si, msg_read
        jc fail
        mov dl, [cd_drive]
        jmp MENU_SEG:0

fail:
        push si
        mov si, msg_prefix
        call print_text
        pop si
        call print_text
        mov si, msg_key
        call print_text
        xor ah, ah
        int 0x16
        int 0x18
        jmp $

%include "iso9660.inc"

name_menu       db "MBOOT.BIN", 0
msg_prefix      db 13, 10, "Multi-boot loader: ", 0
msg_no_volume   db "no ISO 9660 volume on this CD.", 0
msg_no_menu     db "MBOOT.BIN is not in the root folder.", 0
msg_too_large   db "MBOOT.BIN is too large.", 0
msg_read        db "the CD could not be read.", 0
msg_key         db 13, 10, "Press a key to go on.", 13, 10, 0

cd_drive        db 0
                align 4
dap             times 16 db 0
root_lba        dd 0
root_size       dd 0
fe_lba          dd 0
fe_left         dd 0
fe_name         dw 0
fe_budget       dw 0
rs_es           dw 0

%if ($ - $$) > 2048
%error "the loader must fit in four sectors"
%endif
        times 2048 - ($ - $$) db 0
