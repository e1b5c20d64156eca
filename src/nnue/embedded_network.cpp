// The built-in network file, assembled into the read-only data of the
// program. The build passes the file's path in VARNOK_EMBEDDED_NETWORK_PATH
// (the trained network in nets/, or the file named at configuration).

#if !defined(VARNOK_EMBEDDED_NETWORK_PATH)
#error "VARNOK_EMBEDDED_NETWORK_PATH must name the network file to embed"
#endif

#if defined(__wasm__)
// WebAssembly objects name each data section and need the symbol's size.
asm(".section .rodata.varnok_embedded_network,\"\",@\n"
    ".p2align 6\n"
    ".globl varnok_embedded_network\n"
    ".hidden varnok_embedded_network\n"
    "varnok_embedded_network:\n"
    ".incbin \"" VARNOK_EMBEDDED_NETWORK_PATH "\"\n"
    ".globl varnok_embedded_network_end\n"
    ".hidden varnok_embedded_network_end\n"
    "varnok_embedded_network_end:\n"
    ".size varnok_embedded_network, varnok_embedded_network_end - varnok_embedded_network\n"
    ".size varnok_embedded_network_end, 0\n");
#else
asm(".section .rodata\n"
    ".balign 64\n"
    ".global varnok_embedded_network\n"
    ".hidden varnok_embedded_network\n"
    "varnok_embedded_network:\n"
    ".incbin \"" VARNOK_EMBEDDED_NETWORK_PATH "\"\n"
    ".global varnok_embedded_network_end\n"
    ".hidden varnok_embedded_network_end\n"
    "varnok_embedded_network_end:\n"
    ".previous\n");
#endif
