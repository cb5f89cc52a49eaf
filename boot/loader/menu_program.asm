; Menu program of a multi-boot disc, started by the loader at 8000:0000 with
; DL = the CD's drive. It loads MBOOT.MBT from the root folder and runs it up
; to its terminating zero, one line at a time:
;   :label            a place that goto names
;   cls               clears the screen
;   print [text]      prints the text and a new line
;   getkey [s key]    waits for a key; with s, at most s seconds, then takes
;                     the named key as pressed
;   onkey KEY goto L  goes to L when the last key was KEY
;   goto L            continues after ":L"
;   cd NAME           makes the root's folder NAME the current one
;   run NAME          starts the boot image NAME of the current folder
;   boot HEX          starts sector 0 of that BIOS drive
;   reboot            resets the machine
; Other lines are skipped. A missing label or file is reported, then the
; script goes on at ":start".
;
; run: an image of a floppy's size (1.2, 1.44 or 2.88 MB) boots as drive A:,
; served read-only from the CD by an INT 13h handler that is moved to the top
; of base memory (the BIOS's memory size is lowered to keep it). Any other
; image is loaded whole at 0000:7C00 and started with DL = the CD's drive.

        bits 16
        cpu 386
        org 0

SECBUF_SEG      equ 0x9800
SCRIPT_SEG      equ 0x9000
SCRIPT_MAX      equ 0x8000          ; bytes of script read at most
LOAD_SEG        equ 0x07C0
; Images are read in whole sectors from 0000:7C00, so the last sector read
; must end below this program at 8000:0000: 240 sectors, 491,520 bytes.
LOAD_MAX        equ (0x80000 - 0x7C00) / 2048 * 2048
LINE_MAX        equ 255
TOKEN_MAX       equ 63
BDA_SEG         equ 0x0040
BDA_EQUIPMENT   equ 0x10
BDA_MEMORY_KB   equ 0x13
BDA_TICKS       equ 0x6C
BDA_RESET_FLAG  equ 0x72
TICKS_PER_10S   equ 182
KEY_SCAN        equ 1               ; key table: match the scan code
KEY_ASCII       equ 2               ; key table: match the character

start:
        cli
        mov ax, cs
        mov ds, ax
        mov ss, ax
        mov sp, 0xFFFE
        sti
        cld
        mov [cd_drive], dl
        call find_root
        mov si, msg_no_volume
        jc fatal
        mov eax, [root_lba]
        mov [cur_lba], eax
        mov eax, [root_size]
        mov [cur_size], eax
        call load_script
        mov si, msg_no_script
        jc fatal
        xor si, si
        jmp run_script

fatal:
        call print_line
.stop:
        hlt
        jmp .stop

; --- the script ---

load_script:
        mov eax, [root_lba]
        mov edx, [root_size]
        mov si, name_script
        call find_entry
        jc .fail
        test bl, DR_FLAG_DIR
        jnz .fail
        cmp edx, SCRIPT_MAX
        jbe .size
        mov edx, SCRIPT_MAX
.size:
        mov [script_len], dx
        add edx, SECTOR - 1
        shr edx, 11
        mov cx, dx
        push word SCRIPT_SEG
        pop es
        call read_sectors
        jc .fail
        clc
        ret
.fail:
        stc
        ret

; SI = offset of the next line in the script.
run_script:
        call fetch_line
        jc .end
        mov bx, line
        call skip_blanks
        cmp byte [bx], ':'
        je run_script
        call take_token
        mov di, commands
.find:
        cmp byte [di], 0
        je run_script               ; unknown: skipped
        push si
        mov si, token
        call same_text
        pop si
        je .found
.skip_name:
        inc di
        cmp byte [di - 1], 0
        jne .skip_name
        add di, 2
        jmp .find
.found:
        inc di
        cmp byte [di - 1], 0
        jne .found
        call [di]
        jmp run_script
.end:
        hlt
        jmp .end

; Copies the line at SCRIPT_SEG:SI into `line`; SI moves to the next one.
; CF at the end of the script (its end or its zero).
fetch_line:
        push es
        push word SCRIPT_SEG
        pop es
        cmp si, [script_len]
        jae .end
        cmp byte [es:si], 0
        je .end
        mov di, line
        xor cx, cx
.copy:
        cmp si, [script_len]
        jae .done
        mov al, [es:si]
        or al, al
        jz .done
        inc si
        cmp al, 10
        je .done
        cmp al, 13
        je .copy
        cmp cx, LINE_MAX
        jae .copy
        mov [di], al
        inc di
        inc cx
        jmp .copy
.done:
        mov byte [di], 0
        pop es
        clc
        ret
.end:
        pop es
        stc
        ret

skip_blanks:
        cmp byte [bx], ' '
        je .one
        cmp byte [bx], 9
        jne .done
.one:
        inc bx
        jmp skip_blanks
.done:
        ret

; The next word at BX into `token` (cut to TOKEN_MAX); BX moves past it.
take_token:
        push di
        push cx
        call skip_blanks
        mov di, token
        xor cx, cx
.copy:
        mov al, [bx]
        or al, al
        jz .done
        cmp al, ' '
        je .done
        cmp al, 9
        je .done
        inc bx
        cmp cx, TOKEN_MAX
        jae .copy
        mov [di], al
        inc di
        inc cx
        jmp .copy
.done:
        mov byte [di], 0
        pop cx
        pop di
        ret

; Compares the texts at SI and DI without regard to case; ZF when equal.
same_text:
        push si
        push di
        push ax
.next:
        mov al, [si]
        mov ah, [di]
        call upcase_pair
        cmp al, ah
        jne .done
        inc si
        inc di
        or al, al
        jnz .next
.done:
        pop ax
        pop di
        pop si
        ret

; The decimal (CX = 10) or hex (CX = 16) number in `token` into EAX; CF when
; it holds anything else.
token_number:
        push si
        push edx
        push ebx
        xor eax, eax
        mov si, token
        cmp byte [si], 0
        je .bad
.next:
        movzx ebx, byte [si]
        or bl, bl
        jz .done
        call upcase_pair_bl
        sub bl, '0'
        cmp bl, 9
        jbe .digit
        cmp cx, 16
        jne .bad
        sub bl, 'A' - '0' - 10
        cmp bl, 10
        jb .bad
        cmp bl, 15
        ja .bad
.digit:
        cmp bx, cx
        jae .bad
        movzx edx, cx
        imul eax, edx
        add eax, ebx
        inc si
        jmp .next
.done:
        pop ebx
        pop edx
        pop si
        clc
        ret
.bad:
        pop ebx
        pop edx
        pop si
        stc
        ret

upcase_pair_bl:
        cmp bl, 'a'
        jb .done
        cmp bl, 'z'
        ja .done
        sub bl, 'a' - 'A'
.done:
        ret

print_line:
        call print_text
        push si
        mov si, crlf
        call print_text
        pop si
        ret

; Says "<text at SI><token>", then the script goes on at ":start".
report_and_restart:
        push si
        mov si, crlf
        call print_text
        pop si
        call print_text
        mov si, token
        call print_line
        mov bx, label_start
        call find_label
        jnc .found
        mov si, msg_no_start
        jmp fatal
.found:
        mov si, ax
        ret

; Finds ":<text at BX>"; AX = the offset of the line after it, CF when none
; (`token` then holds the text looked for).
find_label:
        push si
        push di
        push bx
        push es
        push ds
        pop es
        mov si, bx
        mov di, want_label
        mov cx, TOKEN_MAX
.keep:
        lodsb
        stosb
        or al, al
        loopnz .keep
        mov byte [di], 0
        mov di, want_label
        xor si, si
.line:
        mov ax, si
        call fetch_line
        jc .missing
        mov bx, line
        call skip_blanks
        cmp byte [bx], ':'
        jne .line
        inc bx
        call take_token
        push si
        mov si, token
        mov di, want_label
        call same_text
        pop si
        jne .line
        mov ax, si
        pop es
        pop bx
        pop di
        pop si
        clc
        ret
.missing:
        mov si, want_label          ; the token names the label asked for again
        mov di, token
        mov cx, TOKEN_MAX + 1
        rep movsb
        pop es
        pop bx
        pop di
        pop si
        stc
        ret

; --- commands: BX points past the command word, SI at the next line ---

cmd_cls:
        mov ax, 0x0003
        int 0x10
        ret

cmd_print:
        cmp byte [bx], ' '
        jne .text
        inc bx
.text:
        push si
        mov si, bx
        call print_line
        pop si
        ret

cmd_getkey:
        call take_token
        cmp byte [token], 0
        je .forever
        mov cx, 10
        call token_number
        jc .forever
        cmp eax, 0x7FFFFF
        jbe .limit
        mov eax, 0x7FFFFF
.limit:
        imul eax, TICKS_PER_10S
        xor edx, edx
        mov ecx, 10
        div ecx
        mov [wait_ticks], eax
        call take_token
        push es
        push word BDA_SEG
        pop es
        mov eax, [es:BDA_TICKS]
        mov [wait_start], eax
.poll:
        mov ah, 0x11
        int 0x16
        jnz .pressed
        mov eax, [es:BDA_TICKS]
        sub eax, [wait_start]
        cmp eax, [wait_ticks]
        jae .timeout
        hlt
        jmp .poll
.pressed:
        pop es
.read:
        mov ah, 0x10
        int 0x16
        mov [last_key], ax
        mov byte [last_named], 0
        ret
.timeout:
        pop es
        push es
        push ds
        pop es
        push si
        mov si, token
        mov di, named_key
        mov cx, TOKEN_MAX + 1
        rep movsb
        pop si
        pop es
        mov byte [last_named], 1
        ret
.forever:
        jmp .read

cmd_onkey:
        call take_token
        call key_matches
        jne .done
        call take_token             ; "goto"
        jmp cmd_goto
.done:
        ret

cmd_goto:
        call take_token
        push bx
        mov bx, token
        call find_label
        pop bx
        jc .missing
        mov si, ax
        ret
.missing:
        push si
        mov si, msg_no_label
        call report_and_restart
        pop bx                      ; drop the old line offset
        ret

cmd_cd:
        call take_token
        push si
        mov eax, [root_lba]
        mov edx, [root_size]
        mov si, token
        call find_entry
        pop si
        jc .missing
        test bl, DR_FLAG_DIR
        jz .missing
        mov [cur_lba], eax
        mov [cur_size], edx
        ret
.missing:
        push si
        mov si, msg_no_folder
        call report_and_restart
        pop bx
        ret

cmd_run:
        call take_token
        push si
        mov eax, [cur_lba]
        mov edx, [cur_size]
        mov si, token
        call find_entry
        pop si
        jc .missing
        test bl, DR_FLAG_DIR
        jnz .missing
        mov di, floppy_kinds
.kind:
        cmp dword [di], 0
        je .plain
        cmp edx, [di]
        je floppy_boot
        add di, 8
        jmp .kind
.plain:
        or edx, edx
        jz .missing
        cmp edx, LOAD_MAX
        ja .too_large
        add edx, SECTOR - 1
        shr edx, 11
        mov cx, dx
        push word LOAD_SEG
        pop es
        call read_sectors
        jc .read_error
        mov dl, [cd_drive]
        jmp start_loaded
.missing:
        push si
        mov si, msg_no_file
        call report_and_restart
        pop bx
        ret
.too_large:
        push si
        mov si, msg_too_large
        call print_text
        mov si, token
        call print_line
        pop si
        ret
.read_error:
        push si
        mov si, msg_read
        call print_line
        pop si
        ret

cmd_boot:
        call take_token
        mov cx, 16
        call token_number
        jc .failed
        cmp eax, 0xFF
        ja .failed
        mov dl, al
        mov di, READ_TRIES
.try:
        push dx
        push di
        xor ax, ax
        mov es, ax
        mov bx, 0x7C00
        mov ax, 0x0201
        mov cx, 0x0001
        xor dh, dh
        int 0x13
        pop di
        pop dx
        jnc .read
        push dx
        xor ax, ax
        int 0x13
        pop dx
        dec di
        jnz .try
        jmp .failed
.read:
        cmp word [es:0x7DFE], 0xAA55
        jne .failed
        jmp start_loaded
.failed:
        push si
        mov si, msg_no_boot
        call print_text
        mov si, token
        call print_line
        pop si
        ret

cmd_reboot:
        push word BDA_SEG
        pop es
        mov word [es:BDA_RESET_FLAG], 0x1234
        mov al, 0xFE
        out 0x64, al
        jmp 0xFFFF:0

; Starts what lies at 0000:7C00 with DL as its drive.
start_loaded:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        jmp 0:0x7C00

; --- keys ---

; Whether the last key is the one named in `token`; ZF when it is.
key_matches:
        push si
        push di
        push ax
        cmp byte [last_named], 0
        je .pressed
        mov si, token
        mov di, named_key
        call same_text
        jmp .done
.pressed:
        mov ax, [last_key]
        cmp byte [token + 1], 0
        jne .table
        mov ah, [token]             ; one character: letters in any case
        call upcase_pair
        cmp al, ah
        jmp .done
.table:
        mov di, key_names
.row:
        cmp byte [di], 0
        je .differ
        mov si, token
        call same_text
        je .found
.skip:
        inc di
        cmp byte [di - 1], 0
        jne .skip
        add di, 2
        jmp .row
.found:
        inc di
        cmp byte [di - 1], 0
        jne .found
        cmp byte [di], KEY_ASCII
        je .ascii
        cmp al, 0
        je .scan
        cmp al, 0xE0
        jne .done                   ; ZF clear: a character key
.scan:
        cmp ah, [di + 1]
        jmp .done
.ascii:
        cmp al, [di + 1]
        jmp .done
.differ:
        or sp, sp                   ; ZF clear
.done:
        pop ax
        pop di
        pop si
        ret

; --- floppy images ---

; EAX = the image's first sector, EDX = its size, DI = its floppy_kinds row.
floppy_boot:
        push word BDA_SEG
        pop es
        mov cx, [es:BDA_MEMORY_KB]
        sub cx, HANDLER_KB
        mov [es:BDA_MEMORY_KB], cx
        or byte [es:BDA_EQUIPMENT], 1
        and byte [es:BDA_EQUIPMENT], 0x3F
        shl cx, 6                   ; KiB to paragraphs
        mov es, cx
        push di
        mov si, section.handler.start
        xor di, di
        mov cx, handler_end - handler_start
        rep movsb
        pop di
        mov [es:h_image_lba], eax
        shr edx, 9
        mov [es:h_total], edx
        mov al, [di + 4]
        mov [es:h_spt], al
        mov al, [di + 5]
        mov [es:h_type], al
        mov al, [cd_drive]
        mov [es:h_cd_drive], al
        push ds
        xor ax, ax
        mov ds, ax
        cli
        mov eax, [0x13 * 4]
        mov [es:h_old13], eax
        mov word [0x13 * 4], h_entry
        mov [0x13 * 4 + 2], es
        sti
        pop ds
        xor ax, ax
        mov es, ax
        mov bx, 0x7C00
        mov ax, 0x0201
        mov cx, 0x0001
        xor dx, dx
        int 0x13
        jc .failed
        xor dl, dl
        jmp start_loaded
.failed:
        mov si, msg_read
        call print_line
        ret

%include "iso9660.inc"

; --- data ---

commands:
        db "cls", 0
        dw cmd_cls
        db "print", 0
        dw cmd_print
        db "getkey", 0
        dw cmd_getkey
        db "onkey", 0
        dw cmd_onkey
        db "goto", 0
        dw cmd_goto
        db "cd", 0
        dw cmd_cd
        db "run", 0
        dw cmd_run
        db "boot", 0
        dw cmd_boot
        db "reboot", 0
        dw cmd_reboot
        db 0

; Key names of the script and what the keyboard services answer for them.
%macro KEY 3
        db %1, 0, %2, %3
%endmacro
key_names:
        KEY "esc", KEY_ASCII, 0x1B
        KEY "bs", KEY_ASCII, 0x08
        KEY "tab", KEY_ASCII, 0x09
        KEY "entr", KEY_ASCII, 0x0D
        KEY "spc", KEY_ASCII, 0x20
        KEY "home", KEY_SCAN, 0x47
        KEY "up", KEY_SCAN, 0x48
        KEY "pgup", KEY_SCAN, 0x49
        KEY "left", KEY_SCAN, 0x4B
        KEY "right", KEY_SCAN, 0x4D
        KEY "end", KEY_SCAN, 0x4F
        KEY "down", KEY_SCAN, 0x50
        KEY "pgdn", KEY_SCAN, 0x51
        KEY "ins", KEY_SCAN, 0x52
        KEY "del", KEY_SCAN, 0x53
%assign n 1
%rep 10
        KEY %strcat("f", %str(n)), KEY_SCAN, 0x3A + n
        KEY %strcat("sf", %str(n)), KEY_SCAN, 0x53 + n
        KEY %strcat("af", %str(n)), KEY_SCAN, 0x67 + n
%assign n n + 1
%endrep
        KEY "f11", KEY_SCAN, 0x85
        KEY "f12", KEY_SCAN, 0x86
        KEY "sf11", KEY_SCAN, 0x87
        KEY "sf12", KEY_SCAN, 0x88
        KEY "af11", KEY_SCAN, 0x8B
        KEY "af12", KEY_SCAN, 0x8C
        db 0

; Image size, sectors per track, drive type of the BIOS's answer.
floppy_kinds:
        dd 1228800
        db 15, 2, 0, 0
        dd 1474560
        db 18, 4, 0, 0
        dd 2949120
        db 36, 6, 0, 0
        dd 0

name_script     db "MBOOT.MBT", 0
label_start     db "start", 0
crlf            db 13, 10, 0
msg_no_volume   db "Multi-boot menu: no ISO 9660 volume on this CD.", 0
msg_no_script   db "Multi-boot menu: MBOOT.MBT is not in the root folder.", 0
msg_no_start    db "Multi-boot menu: the script has no label start.", 0
msg_no_label    db "Label not found: ", 0
msg_no_folder   db "Folder not found: ", 0
msg_no_file     db "Boot image not found: ", 0
msg_too_large   db "The boot image is too large to load: ", 0
msg_read        db "The CD could not be read.", 0
msg_no_boot     db "Cannot boot from drive ", 0

cd_drive        db 0
last_named      db 0
                align 4
dap             times 16 db 0
root_lba        dd 0
root_size       dd 0
cur_lba         dd 0
cur_size        dd 0
fe_lba          dd 0
fe_left         dd 0
wait_ticks      dd 0
wait_start      dd 0
fe_name         dw 0
fe_budget       dw 0
rs_es           dw 0
script_len      dw 0
last_key        dw 0
token           times TOKEN_MAX + 1 db 0
named_key       times TOKEN_MAX + 1 db 0
want_label      times TOKEN_MAX + 1 db 0
line            times LINE_MAX + 1 db 0

; --- the floppy handler, copied to the top of base memory ---

        section handler follows=.text vstart=0
%include "floppy_handler.inc"
