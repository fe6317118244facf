// What a QPX stream's payload can yield, against the picture its header claims: a tiny file that claims
// a huge picture is refused before anything is allocated for it. The viewer's readers (the whole-file
// decoder, the preview loader, the full-resolution decode) check every stream here first; the codec's
// own readers are left as they are, but for the rANS ceiling they share with this bound.
//
// Bounds of the payload kinds (L = the payload's length in bytes):
//   zlib stream                 1032 × L bytes (deflate's largest expansion)
//   RLE_RANS 'R' run lengths    255 × ⌊(L − 5) / 2⌋ bytes (at most 255 per 2-byte pair after the header)
//   RLE_RANS 'a'                255 × ⌊(N − 5) / 2⌋ bytes, N what its rANS block yields (the run-length
//                               stream the block holds)
//   RLE_RANS 'A' rANS block     min(N, ceiling): its symbol count N (bytes 1 to 4, big-endian), and no
//                               more than its L bytes carry (read_rans_block, the codec reader's own
//                               ceiling, which grows with L); N alone when its table does not read. A
//                               block whose slots all go to one symbol has no ceiling: it codes any
//                               count in 20 bytes
//
// Claims and payloads by stream (W × H from the header; "pixels" counts W × H, "bytes" W × H × 3):
//   container, raw rows          bytes            the L payload bytes at 20: 'A' rANS, else zlib. Bit 7
//                                                 rebuilds a payload that ends early as running sums,
//                                                 never one that could not hold the picture at all.
//   palette container (0x20)     ⌈W × H × b / 8⌉  the zlib stream after the table of n colours
//                                                 (b = 1 for n < 2, else the bits of n − 1)
//   sub-palette (0xC0)           2 per 16 × 16    the L payload bytes at 26, zlib (every tile record is
//                                tile             2 bytes or more)
//   striped                      bytes            every byte after the stripe directory: zlib stripes
//   Legacy VRW, QPXI             W × H            the L payload bytes, zlib (one channel is the least a
//                                                 plane holds)
//   compact 0x80 to 0x86         bytes            from offset 9: zlib or RLE_RANS
//   SmoothGrad 0x89              lines × (n − 2) × 3   the zlib residuals after the 6-byte end pixels
//                                residual bytes   of each line (lines of n pixels)
//   SmartDCT 0x8C                pixels           64 per block record (1 byte or more) of the zlib
//                                                 stream from 14 (a grid at 10 and 12 other than
//                                                 ⌈W / 8⌉ × ⌈H / 8⌉ is left to the codec, which
//                                                 refuses it at once)
//   SmartBlocks 0x8D             pixels           64 per 4-byte block record of the zlib stream from
//                                                 14 (the grid as for SmartDCT)
//   LZ77+rANS 0x9A               bytes            literals + 258 × matches: the two counts that begin
//                                                 the inflated token block
//   ContextRans 0x9B             bytes            the zlib stream from 9, or what the rANS block it
//                                                 inflates to yields, its L taken as 1032 × the zlib
//                                                 length (only the block's table is inflated)
//   DC-only DCT 0xD0, 0xD1       pixels           64 per 6-byte block record, within the block grid
//   Hybrid 0xFC                  the embedded stream's own claim and bound
//   Solid 0x8F, RepeatRow 0x87 and LinearGrad2D 0x88 define every pixel: no bound. The readers of the
//   other streams refuse a payload that cannot fill the picture before they allocate it (Paeth 0x8A and
//   the Predict14 family 0x93 to 0x97 weigh W × H × 6 residual bytes against 1032 × the zlib length,
//   PNGFilter 0x8B keeps only what inflates, the full DCT checks its planes first, 0x90 to 0x92, 0xA0
//   to 0xA2, 0xE0 to 0xE4 and 0xFE are fixed errors). A stream too short for the fields a bound reads
//   is left to its reader, which refuses it.
#pragma once

#include "qpx/codec.h"
#include "qpx/result.h"

namespace qpx::app {

// Fails with "Payload too short: {} bytes cannot hold {}x{}" (the bounded payload's length, width,
// height) when the payload cannot yield what the header claims; succeeds for every other stream.
Status check_qpx_payload(ByteSpan stream);

}  // namespace qpx::app
