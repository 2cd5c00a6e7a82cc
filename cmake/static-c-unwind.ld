/* Added to the default linker script of the static executable
   (CMakeLists.txt, QUORVANE_STATIC): the unwind tables (.eh_frame) of the C
   libraries linked in are left out, about 0.5 MB on amd64 and arm64. Only
   C++ exceptions use them; the executable runs no debugger or profiler
   that reads them.

   Sound as long as no exception ever unwinds through a frame of these
   libraries:
   - libcurl calls code of ours only through the header and write
     callbacks of src/http/exchange.cpp. Those are wrapped in `guarded`,
     which catches what they can throw (they only store what arrives in
     strings and vectors: std::bad_alloc, std::length_error) and ends the
     transfer with a short count instead.
   - OpenSSL, nghttp2, c-ares, zlib, brotli and zstd are called by libcurl
     only, with libcurl's own callbacks; none of them calls code of ours.
   Should an exception ever reach such a frame all the same, the unwinder
   finds no table for it and std::terminate ends the process before any
   frame is unwound, rather than unwinding through the library's state.

   The tables of the C and C++ runtimes (libc, libgcc, libstdc++) and of
   our own code stay: exceptions pass through those, and thread
   cancellation unwinds through libc's frames. On armhf C code carries no
   unwind tables to begin with (.ARM.exidx), so nothing is left out there. */
SECTIONS
{
  /DISCARD/ : {
    *libcurl.a:*(.eh_frame)
    *libssl.a:*(.eh_frame)
    *libcrypto.a:*(.eh_frame)
    *libnghttp2.a:*(.eh_frame)
    *libcares.a:*(.eh_frame)
    *libz.a:*(.eh_frame)
    *libbrotlidec.a:*(.eh_frame)
    *libbrotlicommon.a:*(.eh_frame)
    *libzstd.a:*(.eh_frame)
  }
}
INSERT BEFORE .eh_frame_hdr;
