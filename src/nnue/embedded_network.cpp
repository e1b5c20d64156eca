// The built-in network file, assembled into the read-only data of the
// program. The build passes the file's path in VARNOK_EMBEDDED_NETWORK_PATH
// (the trained network beside the sources, or the generated placeholder).

#if !defined(VARNOK_EMBEDDED_NETWORK_PATH)
#error "VARNOK_EMBEDDED_NETWORK_PATH must name the network file to embed"
#endif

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
