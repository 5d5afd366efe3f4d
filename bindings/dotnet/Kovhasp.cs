// Kovhasp.cs: the Kovhasp library for C# hosts.  The protection keys and
// licensed features that the local licence manager reports.
//
//   try {
//     using (var found = Kovhasp.FeatureList.Scan(timeout: TimeSpan.FromSeconds(5)))
//       foreach (var f in found.Features(product: "Reporting"))
//         Console.WriteLine("{0} {1} {2} {3} {4}", f.Key, f.Id, f.Licence.Kind, f.Licence.End, f.Licence.Text);
//   } catch (Kovhasp.ScanException e) { Console.WriteLine("no list: " + e.Outcome); }
//
// Scan() and the rows go through the scan module (Kovscan-1.dll,
// libkovscan.so.1): every record, each licence with the service's own words.
// The export-shaped calls (DevNames, ProdNames, CountFeatures, Handle) go
// through Kovhasp-1_1_1.dll (libkovhasp.so.1), cdecl, on a scan of their
// own made at the first of them.  On Linux the libraries are found beside
// this assembly, in its runtimes/linux-<arch>/native/ or in the NuGet
// package's ../../runtimes/linux-<arch>/native/, else by the loader's own
// search.  Every block a library returns is freed through that library,
// never through this runtime's heap.
using System;
using System.Collections;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace Kovhasp
{
    // ---- The structures, as kovhasp.h lays them out: packed to 4 bytes, the
    // offsets of 32-bit hosts given (pointers are IntPtr).  x64 Windows alone
    // has the natural layout, which moves FeatRecord's pointers (so it has
    // its own FeatRecordWin64; Native.RecordType picks at run time). --------

    [StructLayout(LayoutKind.Sequential, Pack = 4)]
    public struct LicDate
    {
        public int wday;  //  0: 0 Sunday .. 6 Saturday, -1 none
        public int mday;  //  4
        public int mon;   //  8: 0 January .. 11 December
        public int year;  // 12
        public int hour;  // 16
        public int min;   // 20
    }                     // 24 bytes

    [StructLayout(LayoutKind.Sequential, Pack = 4)]
    public struct LicTerms
    {
        public int kind;       //  0: Native.LIC_*
        public int count;      //  4: executions or days; -1 none
        public LicDate start;  //  8
        public LicDate end;    // 32
    }                          // 56 bytes

    [StructLayout(LayoutKind.Sequential, Pack = 4)]
    public struct FeatRecord
    {
        public uint ndx;        //  0
        public int fid;         //  4
        public ushort acc;      //  8: Native.ACC_* flags; 0xFFFF absent
        public byte unusable;   // 10
        public byte isloc;      // 11: 1 local, 0 remote, 0xFF absent
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)]
        public byte[] ip;       // 12
        public LicTerms lic;    // 16
        public int haspidLen;   // 72
        public int venLen;      // 76
        public int prnameLen;   // 80
        public IntPtr haspid;   // 84
        public IntPtr ven;      // 88 (x86-64 Linux: 92)
        public IntPtr prname;   // 92 (x86-64 Linux: 100)
    }                           // 96 bytes (x86-64 Linux: 108)

    /// <summary>FeatRecord as the x64 Windows DLL lays it out.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct FeatRecordWin64
    {
        public uint ndx;        //  0
        public int fid;         //  4
        public ushort acc;      //  8: Native.ACC_* flags; 0xFFFF absent
        public byte unusable;   // 10
        public byte isloc;      // 11: 1 local, 0 remote, 0xFF absent
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)]
        public byte[] ip;       // 12
        public LicTerms lic;    // 16
        public int haspidLen;   // 72
        public int venLen;      // 76
        public int prnameLen;   // 80
        public IntPtr haspid;   // 88, after 4 bytes of padding
        public IntPtr ven;      // 96
        public IntPtr prname;   // 104
    }                           // 112 bytes

    [StructLayout(LayoutKind.Sequential, Pack = 4)]
    public struct FeatList
    {
        public uint slots;  // 0
        public uint count;  // 4: records that follow at offset 8
    }                       // 8 bytes

    [StructLayout(LayoutKind.Sequential, Pack = 4)]
    public struct FeatDesc
    {
        public int fid;         // 0
        public ushort acc;      // 4
        public short unusable;  // 6
        public LicTerms lic;    // 8
    }                           // 64 bytes

    [StructLayout(LayoutKind.Sequential, Pack = 4)]
    public struct FeatFilter
    {
        public uint mask;      //  0: Native.FF_* bits
        public int locality;   //  4
        public IntPtr haspid;  //  8
        public IntPtr ven;     // 12 (64-bit: 16)
        public IntPtr prname;  // 16 (64-bit: 24)
    }                          // 20 bytes (64-bit: 32, on both)

    /// <summary>A FeatList block, freed with KovHASPfreeFeatList.</summary>
    /// <summary>kovscan_options: zero means the default.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct ScanOptions
    {
        public uint size;        //  0: 20
        public int local_only;   //  4
        public int deadline_ms;  //  8: 0 none
        public int stall_ms;     // 12: 0 the default
        public uint page_cap;    // 16: 0 the default
    }                            // 20 bytes

    public sealed class FeatListHandle : SafeHandle
    {
        public FeatListHandle() : base(IntPtr.Zero, true) { }
        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }
        protected override bool ReleaseHandle() { Native.KovHASPfreeFeatList(handle); return true; }
    }

    /// <summary>An SList block (null-terminated text pointers, then the
    /// texts), freed with KovHASPfreeSList.</summary>
    public sealed class SListHandle : SafeHandle
    {
        public SListHandle() : base(IntPtr.Zero, true) { }
        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }
        protected override bool ReleaseHandle() { Native.KovHASPfreeSList(handle); return true; }

        /// <summary>The texts, decoded as UTF-8.</summary>
        public List<string> ToList()
        {
            var names = new List<string>();
            if (IsInvalid) return names;
            for (int i = 0; ; ++i)
            {
                IntPtr text = Marshal.ReadIntPtr(handle, i * IntPtr.Size);
                if (text == IntPtr.Zero) return names;
                names.Add(Native.Text(text, -1));
            }
        }
    }

    /// <summary>The thirteen exports, declared as the header declares them,
    /// one call each with the library's own semantics.  Texts go in as
    /// zero-terminated bytes (Native.Bytes).  On Windows they bind to
    /// Kovhasp-&lt;version&gt;.dll, elsewhere to libkovhasp.so.1, by those
    /// names: no dllmap is needed, whatever the host assembly is called.</summary>
    public static class Native
    {
        public const string Library = "Kovhasp-1_1_1.dll";
        public const string UnixLibrary = "libkovhasp.so.1";

        public const ushort ACC_LOC = 1, ACC_NET = 2, ACC_DISP = 4;
        public const int LIC_PERPETUAL = 1, LIC_EXECUTION = 2, LIC_OTHER = 3, LIC_PERIOD = 4;
        public const uint FF_LOCALITY = 1, FF_HASPID = 2, FF_VEN = 4, FF_PRNAME = 8;

        public const string ScanLibrary = "Kovscan-1.dll";
        public const string UnixScanLibrary = "libkovscan.so.1";

        static readonly bool Windows = Path.DirectorySeparatorChar == '\\';

        [DllImport("libdl.so.2")]
        static extern IntPtr dlopen(string file, int mode);

        /// <summary>Where this assembly's native libraries may lie, nearest
        /// first: beside it, its runtimes/RID/native/, and the NuGet
        /// package's (the assembly in lib/TFM/).</summary>
        public static List<string> NativeDirectories()
        {
            string rid = (Windows ? "win-" : "linux-") + (IntPtr.Size == 8 ? "x64" : "x86");
            string here = Path.GetDirectoryName(typeof(Native).Assembly.Location);
            var dirs = new List<string>();
            if (string.IsNullOrEmpty(here)) return dirs;
            dirs.Add(here);
            dirs.Add(Path.Combine(here, "runtimes", rid, "native"));
            dirs.Add(Path.GetFullPath(Path.Combine(here, "..", "..", "runtimes", rid, "native")));
            return dirs;
        }

        static readonly object loading = new object();
        static bool loaded;

        /// <summary>Loads the native libraries from NativeDirectories() before
        /// any call needs them.  On Linux (Mono, which ignores runtimes/ and
        /// needs no config here) each is loaded once by its full path from
        /// the first directory that has it, and the loader then gives that
        /// one for the soname that DllImport names.  FeatureList calls it
        /// first; a host that calls Native's functions without a FeatureList
        /// calls it itself, from a method that calls none of them (Mono binds
        /// a method's imports when it compiles the method).</summary>
        public static void Preload()
        {
            lock (loading)
            {
                if (loaded) return;
                loaded = true;
                if (!Windows)
                    foreach (var name in new[] { UnixLibrary, UnixScanLibrary })
                        foreach (var dir in NativeDirectories())
                        {
                            string path = Path.Combine(dir, name);
                            if (File.Exists(path) && dlopen(path, 2 /* RTLD_NOW */) != IntPtr.Zero) break;
                        }
#if NETCOREAPP3_0_OR_GREATER
                Resolver();
#endif
            }
        }

        /// <summary>The library's record layout in this process:
        /// FeatRecordWin64 in a 64-bit Windows process, else FeatRecord.</summary>
        public static readonly Type RecordType = Windows && IntPtr.Size == 8 ? typeof(FeatRecordWin64) : typeof(FeatRecord);

#if NETCOREAPP3_0_OR_GREATER
        // .NET (Core) outside a NuGet restore (the Windows zip's layout):
        // the DLL of the process's bitness from x64/ or x86/ beside the
        // assembly, or from the zip's bin/x64 or bin/x86.
        static void Resolver()
        {
            NativeLibrary.SetDllImportResolver(typeof(Native).Assembly, (name, assembly, path) =>
            {
                if (name != Library && name != ScanLibrary) return IntPtr.Zero;
                string arch = Environment.Is64BitProcess ? "x64" : "x86";
                string here = Path.GetDirectoryName(assembly.Location) ?? ".";
                foreach (var dir in new[] { Path.Combine(here, arch), Path.Combine(here, "..", "bin", arch), here })
                {
                    IntPtr handle;
                    if (NativeLibrary.TryLoad(Path.Combine(dir, name), out handle)) return handle;
                }
                return IntPtr.Zero;
            });
        }
#endif

        static class Win
        {
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern FeatListHandle KovHASPscandev(int localOnly);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern void KovHASPfreeFeatList(IntPtr block);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern void KovHASPfreeSList(IntPtr block);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPgetFeats(FeatListHandle list, int localOnly, byte[] haspid, byte[] prname, byte[] venBuf, uint venBufLen, [Out] int[] fids, uint maxFids);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPgetFeatdescs(FeatListHandle list, int localOnly, byte[] haspid, byte[] prname, byte[] venBuf, uint venBufLen, [Out] FeatDesc[] descs, uint maxDescs);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPcountFeats(FeatListHandle list, int localOnly, byte[] haspid, byte[] prname);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPgetFeats_f(FeatListHandle list, ref FeatFilter filter, [Out] int[] fids, uint maxFids);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPgetFeatdescs_f(FeatListHandle list, ref FeatFilter filter, [Out] FeatDesc[] descs, uint maxDescs);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPcountFeats_f(FeatListHandle list, ref FeatFilter filter);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPdevcount(FeatListHandle list, int localOnly);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern SListHandle KovHASPdevnames(FeatListHandle list, int localOnly, out int countOut);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern SListHandle KovHASPprodnames(FeatListHandle list, int localOnly, byte[] haspid, out int countOut);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPkeyserie(FeatListHandle list, int localOnly, byte[] haspid, byte[] buf, uint bufLen);
        }

        static class WinScan
        {
            [DllImport(ScanLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern int kovscan_scan(ref ScanOptions options, out IntPtr report);
            [DllImport(ScanLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern void kovscan_free(IntPtr report);
            [DllImport(ScanLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern IntPtr kovscan_outcome_word(int outcome);
            [DllImport(ScanLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern IntPtr kovscan_kind_word(int kind);
        }

        static class UnixScan
        {
            [DllImport(UnixScanLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern int kovscan_scan(ref ScanOptions options, out IntPtr report);
            [DllImport(UnixScanLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern void kovscan_free(IntPtr report);
            [DllImport(UnixScanLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern IntPtr kovscan_outcome_word(int outcome);
            [DllImport(UnixScanLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern IntPtr kovscan_kind_word(int kind);
        }

        public static int kovscan_scan(ref ScanOptions options, out IntPtr report)
        {
            return Windows ? WinScan.kovscan_scan(ref options, out report) : UnixScan.kovscan_scan(ref options, out report);
        }

        public static void kovscan_free(IntPtr report)
        {
            if (Windows) WinScan.kovscan_free(report); else UnixScan.kovscan_free(report);
        }

        public static string kovscan_outcome_word(int outcome)
        {
            return Marshal.PtrToStringAnsi(Windows ? WinScan.kovscan_outcome_word(outcome) : UnixScan.kovscan_outcome_word(outcome));
        }

        public static string kovscan_kind_word(int kind)
        {
            return Marshal.PtrToStringAnsi(Windows ? WinScan.kovscan_kind_word(kind) : UnixScan.kovscan_kind_word(kind));
        }

        static class Unix
        {
            [DllImport(UnixLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern FeatListHandle KovHASPscandev(int localOnly);
            [DllImport(UnixLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern void KovHASPfreeFeatList(IntPtr block);
            [DllImport(UnixLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern void KovHASPfreeSList(IntPtr block);
            [DllImport(UnixLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPgetFeats(FeatListHandle list, int localOnly, byte[] haspid, byte[] prname, byte[] venBuf, uint venBufLen, [Out] int[] fids, uint maxFids);
            [DllImport(UnixLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPgetFeatdescs(FeatListHandle list, int localOnly, byte[] haspid, byte[] prname, byte[] venBuf, uint venBufLen, [Out] FeatDesc[] descs, uint maxDescs);
            [DllImport(UnixLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPcountFeats(FeatListHandle list, int localOnly, byte[] haspid, byte[] prname);
            [DllImport(UnixLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPgetFeats_f(FeatListHandle list, ref FeatFilter filter, [Out] int[] fids, uint maxFids);
            [DllImport(UnixLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPgetFeatdescs_f(FeatListHandle list, ref FeatFilter filter, [Out] FeatDesc[] descs, uint maxDescs);
            [DllImport(UnixLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPcountFeats_f(FeatListHandle list, ref FeatFilter filter);
            [DllImport(UnixLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPdevcount(FeatListHandle list, int localOnly);
            [DllImport(UnixLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern SListHandle KovHASPdevnames(FeatListHandle list, int localOnly, out int countOut);
            [DllImport(UnixLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern SListHandle KovHASPprodnames(FeatListHandle list, int localOnly, byte[] haspid, out int countOut);
            [DllImport(UnixLibrary, CallingConvention = CallingConvention.Cdecl)]
            public static extern int KovHASPkeyserie(FeatListHandle list, int localOnly, byte[] haspid, byte[] buf, uint bufLen);
        }

        public static FeatListHandle KovHASPscandev(int localOnly)
        {
            return Windows ? Win.KovHASPscandev(localOnly) : Unix.KovHASPscandev(localOnly);
        }
        public static void KovHASPfreeFeatList(IntPtr block)
        {
            if (Windows) Win.KovHASPfreeFeatList(block); else Unix.KovHASPfreeFeatList(block);
        }
        public static void KovHASPfreeSList(IntPtr block)
        {
            if (Windows) Win.KovHASPfreeSList(block); else Unix.KovHASPfreeSList(block);
        }
        public static int KovHASPgetFeats(FeatListHandle list, int localOnly, byte[] haspid, byte[] prname, byte[] venBuf, uint venBufLen, int[] fids, uint maxFids)
        {
            return Windows ? Win.KovHASPgetFeats(list, localOnly, haspid, prname, venBuf, venBufLen, fids, maxFids) : Unix.KovHASPgetFeats(list, localOnly, haspid, prname, venBuf, venBufLen, fids, maxFids);
        }
        public static int KovHASPgetFeatdescs(FeatListHandle list, int localOnly, byte[] haspid, byte[] prname, byte[] venBuf, uint venBufLen, FeatDesc[] descs, uint maxDescs)
        {
            return Windows ? Win.KovHASPgetFeatdescs(list, localOnly, haspid, prname, venBuf, venBufLen, descs, maxDescs) : Unix.KovHASPgetFeatdescs(list, localOnly, haspid, prname, venBuf, venBufLen, descs, maxDescs);
        }
        public static int KovHASPcountFeats(FeatListHandle list, int localOnly, byte[] haspid, byte[] prname)
        {
            return Windows ? Win.KovHASPcountFeats(list, localOnly, haspid, prname) : Unix.KovHASPcountFeats(list, localOnly, haspid, prname);
        }
        public static int KovHASPgetFeats_f(FeatListHandle list, ref FeatFilter filter, int[] fids, uint maxFids)
        {
            return Windows ? Win.KovHASPgetFeats_f(list, ref filter, fids, maxFids) : Unix.KovHASPgetFeats_f(list, ref filter, fids, maxFids);
        }
        public static int KovHASPgetFeatdescs_f(FeatListHandle list, ref FeatFilter filter, FeatDesc[] descs, uint maxDescs)
        {
            return Windows ? Win.KovHASPgetFeatdescs_f(list, ref filter, descs, maxDescs) : Unix.KovHASPgetFeatdescs_f(list, ref filter, descs, maxDescs);
        }
        public static int KovHASPcountFeats_f(FeatListHandle list, ref FeatFilter filter)
        {
            return Windows ? Win.KovHASPcountFeats_f(list, ref filter) : Unix.KovHASPcountFeats_f(list, ref filter);
        }
        public static int KovHASPdevcount(FeatListHandle list, int localOnly)
        {
            return Windows ? Win.KovHASPdevcount(list, localOnly) : Unix.KovHASPdevcount(list, localOnly);
        }
        public static SListHandle KovHASPdevnames(FeatListHandle list, int localOnly, out int countOut)
        {
            return Windows ? Win.KovHASPdevnames(list, localOnly, out countOut) : Unix.KovHASPdevnames(list, localOnly, out countOut);
        }
        public static SListHandle KovHASPprodnames(FeatListHandle list, int localOnly, byte[] haspid, out int countOut)
        {
            return Windows ? Win.KovHASPprodnames(list, localOnly, haspid, out countOut) : Unix.KovHASPprodnames(list, localOnly, haspid, out countOut);
        }
        public static int KovHASPkeyserie(FeatListHandle list, int localOnly, byte[] haspid, byte[] buf, uint bufLen)
        {
            return Windows ? Win.KovHASPkeyserie(list, localOnly, haspid, buf, bufLen) : Unix.KovHASPkeyserie(list, localOnly, haspid, buf, bufLen);
        }

        /// <summary>Zero-terminated UTF-8, or null for null.</summary>
        public static byte[] Bytes(string s)
        {
            if (s == null) return null;
            var b = new byte[Encoding.UTF8.GetByteCount(s) + 1];
            Encoding.UTF8.GetBytes(s, 0, s.Length, b, 0);
            return b;
        }

        /// <summary>Zero-terminated copy of b, or null for null.</summary>
        public static byte[] Bytes(byte[] b)
        {
            if (b == null) return null;
            var z = new byte[b.Length + 1];
            Buffer.BlockCopy(b, 0, z, 0, b.Length);
            return z;
        }

        /// <summary>The bytes at p: length of them, or up to its zero when -1.</summary>
        public static byte[] Raw(IntPtr p, int length)
        {
            if (length < 0)
                for (length = 0; Marshal.ReadByte(p, length) != 0; ++length) { }
            var b = new byte[length];
            Marshal.Copy(p, b, 0, length);
            return b;
        }

        /// <summary>The text at p, decoded as UTF-8 (U+FFFD for bytes that are not).</summary>
        public static string Text(IntPtr p, int length)
        {
            return Utf8Text(Raw(p, length));
        }

        /// <summary>b decoded as UTF-8 as the kovhasp tool decodes it: one
        /// U+FFFD for each maximal ill-formed subpart (ed a0 80 gives three),
        /// whatever this runtime's own decoder does.</summary>
        public static string Utf8Text(byte[] b)
        {
            var s = new StringBuilder(b.Length);
            int i = 0, n = b.Length;
            while (i < n)
            {
                int c = b[i];
                if (c < 0x80) { s.Append((char)c); ++i; continue; }
                int need, lo = 0x80, hi = 0xBF, cp;
                if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; }
                else if (c >= 0xE0 && c <= 0xEF)
                {
                    need = 2; cp = c & 0x0F;
                    if (c == 0xE0) lo = 0xA0; else if (c == 0xED) hi = 0x9F;
                }
                else if (c >= 0xF0 && c <= 0xF4)
                {
                    need = 3; cp = c & 0x07;
                    if (c == 0xF0) lo = 0x90; else if (c == 0xF4) hi = 0x8F;
                }
                else { s.Append('\uFFFD'); ++i; continue; }
                int j = i + 1;
                bool whole = true;
                for (int k = 0; k < need; ++k, ++j)
                {
                    // Only the second byte has a narrower range.
                    int min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
                    if (j >= n || b[j] < min || b[j] > max) { whole = false; break; }
                    cp = (cp << 6) | (b[j] & 0x3F);
                }
                if (!whole) { s.Append('\uFFFD'); i = j; continue; }
                if (cp >= 0x10000) s.Append(char.ConvertFromUtf32(cp)); else s.Append((char)cp);
                i = j;
            }
            return s.ToString();
        }
    }

    // ---- What a host reads -------------------------------------------------

    public enum LicenceKind { Perpetual, Executions, Period, Other, Expiration, Expired }

    /// <summary>A record's licence as the service means it: Kind (the
    /// tool's word is Kind.ToString().ToLowerInvariant()), Count (executions
    /// or days; null when the page gives none), Start and End (no zone: the
    /// service's local time; null when not given) and Text, the service's
    /// own words (null when the record had none).</summary>
    public sealed class Licence
    {
        public LicenceKind Kind { get; private set; }
        public int? Count { get; private set; }
        public DateTime? Start { get; private set; }
        public DateTime? End { get; private set; }
        public string Text { get; private set; }
        public byte[] TextBytes { get; private set; }

        public override string ToString()
        {
            var words = new List<string> { Kind.ToString().ToLowerInvariant() };
            if (Count.HasValue) words.Add(Count.Value.ToString());
            if (Start.HasValue) words.Add("from " + Start.Value.ToString("yyyy-MM-ddTHH:mm"));
            if (End.HasValue) words.Add("until " + End.Value.ToString("yyyy-MM-ddTHH:mm"));
            return string.Join(" ", words);
        }

        internal Licence(LicenceKind kind, int count, DateTime? start, DateTime? end, byte[] text, string decoded)
        {
            Kind = kind;
            if (count >= 0) Count = count;
            Start = start;
            End = end;
            TextBytes = text;
            Text = decoded;
        }
    }

    /// <summary>A scan that got no whole page: Outcome is the kovhasp tool's
    /// word ("refused", "closed", "reset", "truncated", "http_error",
    /// "stalled", "timeout", "too_large", "no_memory").</summary>
    public sealed class ScanException : Exception
    {
        public string Outcome { get; private set; }
        public int HttpStatus { get; private set; }

        public ScanException(string outcome, int httpStatus)
            : base(httpStatus != 0 ? outcome + " (HTTP " + httpStatus + ")" : outcome)
        {
            Outcome = outcome;
            HttpStatus = httpStatus;
        }
    }

    /// <summary>Access flags of a record (Native.ACC_*).</summary>
    [Flags]
    public enum Access { None = 0, Loc = 1, Net = 2, Disp = 4 }

    /// <summary>One record as `kovhasp features --json` shows it.  Texts are
    /// decoded as UTF-8 (U+FFFD for bytes that are not); the exact bytes
    /// the service sent are in KeyBytes, VendorBytes and ProductBytes.</summary>
    public sealed class Feature
    {
        public string Key { get; internal set; }
        public string Vendor { get; internal set; }
        public string Product { get; internal set; }
        public byte[] KeyBytes { get; internal set; }
        public byte[] VendorBytes { get; internal set; }
        public byte[] ProductBytes { get; internal set; }
        /// <summary>The feature number.</summary>
        public int Id { get; internal set; }
        /// <summary>True unless the page marks the key remote.</summary>
        public bool Local { get; internal set; }
        /// <summary>The key's IPv4 address; null when the page gives none.</summary>
        public string Address { get; internal set; }
        /// <summary>The access words; null when the page gives no access at all.</summary>
        public Access? Access { get; internal set; }
        public bool Unusable { get; internal set; }
        public Licence Licence { get; internal set; }
        /// <summary>The record's "ndx" member; 0 when absent.</summary>
        public uint Ndx { get; internal set; }

        public override string ToString()
        {
            return string.Join("\t", Key, Vendor, Product, Id.ToString(), Licence.ToString());
        }
    }

    /// <summary>The result of one scan: the records, one Feature each, read
    /// from the scan module's report in one walk.  The export-shaped calls
    /// hold a block of the 1.1.1 library, scanned at the first of them;
    /// Dispose frees it (or let it be collected); afterwards every use
    /// throws ObjectDisposedException.</summary>
    public sealed class FeatureList : IDisposable, IReadOnlyList<Feature>
    {
        readonly object gate = new object();
        readonly int localOnly;
        FeatListHandle list;   // the 1.1.1 library's block, once asked for
        bool disposed;
        readonly List<Feature> page;   // page order
        List<Feature> table;  // the tool's order

        static FeatureList() { Native.Preload(); }

        FeatureList(List<Feature> page, int localOnly)
        {
            this.page = page;
            this.localOnly = localOnly;
            Order();
        }

        /// <summary>Asks the licence manager once through the scan module,
        /// within `timeout` (null: no limit beyond ten seconds without a
        /// byte).  Throws ScanException with the outcome when the service
        /// answered no whole page; a page that lists nothing gives an empty
        /// list.</summary>
        public static FeatureList Scan(bool localOnly = false, TimeSpan? timeout = null)
        {
            int deadline = 0;
            if (timeout.HasValue)
            {
                double ms = Math.Ceiling(timeout.Value.TotalMilliseconds);
                if (!(ms >= 1) || ms > int.MaxValue) throw new ArgumentOutOfRangeException("timeout");
                deadline = (int)ms;
            }
            var options = new ScanOptions { size = 20, local_only = localOnly ? 1 : 0, deadline_ms = deadline };
            IntPtr report;
            int outcome = Native.kovscan_scan(ref options, out report);
            try
            {
                if (outcome != 0 && outcome != 1)
                    throw new ScanException(Native.kovscan_outcome_word(outcome),
                                            report == IntPtr.Zero ? 0 : Marshal.ReadInt32(report, 8));
                return new FeatureList(Read(report), options.local_only);
            }
            finally
            {
                Native.kovscan_free(report);
            }
        }

        public void Dispose()
        {
            lock (gate)
            {
                disposed = true;
                if (list != null) list.Dispose();
            }
        }

        /// <summary>The 1.1.1 library's block, for calls to Native (invalid
        /// when it lists nothing).</summary>
        public FeatListHandle Handle
        {
            get
            {
                lock (gate)
                {
                    Open();
                    if (list == null) list = Native.KovHASPscandev(localOnly);
                    return list;
                }
            }
        }

        void Open()
        {
            if (disposed) throw new ObjectDisposedException("FeatureList");
        }

        void Walk() { Open(); }

        static int I32(byte[] b, int at) { return BitConverter.ToInt32(b, at); }

        const int RecordSize = 136;  // kovscan_feature

        // Every record of the report, copied: the records' bytes in one
        // piece, the texts' pool in another.
        static List<Feature> Read(IntPtr report)
        {
            var page = new List<Feature>();
            int n = Marshal.ReadInt32(report, 12), step = Marshal.ReadInt32(report, 16);
            if (n == 0) return page;
            if (step < RecordSize) throw new InvalidOperationException("the scan module's records are too short");
            int poolBytes = Marshal.ReadInt32(report, 24);
            IntPtr first = Marshal.ReadIntPtr(report, 32), texts = Marshal.ReadIntPtr(report, 32 + IntPtr.Size);
            var bytes = new byte[(long)n * step];
            Marshal.Copy(first, bytes, 0, bytes.Length);
            var pool = new byte[poolBytes];
            Marshal.Copy(texts, pool, 0, poolBytes);
            var access = new Access?[8];
            for (int a = 0; a < 8; ++a) access[a] = (Access)a;
            var decoded = new Dictionary<long, Text>();
            var addresses = new Dictionary<int, string>();
            var kinds = new Dictionary<int, LicenceKind>();
            for (int i = 0; i < n; ++i)
            {
                int r = i * step;
                Text key = Decode(pool, I32(bytes, r + 24), I32(bytes, r + 28), decoded);
                Text ven = Decode(pool, I32(bytes, r + 32), I32(bytes, r + 36), decoded);
                Text prod = Decode(pool, I32(bytes, r + 40), I32(bytes, r + 44), decoded);
                int acc = I32(bytes, r + 8);
                int ip = I32(bytes, r + 20);
                string address;
                if (!addresses.TryGetValue(ip, out address))
                    addresses[ip] = address = ip == 0 ? null
                        : string.Format("{0}.{1}.{2}.{3}", bytes[r + 20], bytes[r + 21], bytes[r + 22], bytes[r + 23]);
                int l = r + 48, kindCode = I32(bytes, l), has = I32(bytes, l + 8);
                LicenceKind kind;
                if (!kinds.TryGetValue(kindCode, out kind))
                {
                    string word = Native.kovscan_kind_word(kindCode);
                    kinds[kindCode] = kind = (LicenceKind)Enum.Parse(typeof(LicenceKind), word == "unknown" ? "other" : word, true);
                }
                Text words = (has & 4) != 0 ? Decode(pool, I32(bytes, l + 12), I32(bytes, l + 16), decoded) : null;
                page.Add(new Feature
                {
                    Ndx = BitConverter.ToUInt32(bytes, r), Id = I32(bytes, r + 4),
                    KeyBytes = key.Raw, VendorBytes = ven.Raw, ProductBytes = prod.Raw,
                    Key = key.Decoded, Vendor = ven.Decoded, Product = prod.Decoded,
                    Local = I32(bytes, r + 16) != 0,
                    Address = address,
                    Access = acc == 0xFFFF ? (Access?)null : access[acc & 7],
                    Unusable = I32(bytes, r + 12) != 0,
                    Licence = new Licence(kind, I32(bytes, l + 4), (has & 1) != 0 ? Minute(bytes, l + 24) : null,
                                          (has & 2) != 0 ? Minute(bytes, l + 48) : null,
                                          words == null ? null : words.Raw, words == null ? null : words.Decoded),
                });
            }
            return page;
        }

        // A kovscan_date at `at`: year, month, day, hour, minute, weekday.
        static DateTime? Minute(byte[] b, int at)
        {
            int y = I32(b, at), mo = I32(b, at + 4), d = I32(b, at + 8), h = I32(b, at + 12), mi = I32(b, at + 16);
            if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > DateTime.DaysInMonth(y, mo) || h < 0 || h > 23 ||
                mi < 0 || mi > 59)
                return null;
            return new DateTime(y, mo, d, h, mi, 0, DateTimeKind.Unspecified);
        }

        static Text Decode(byte[] pool, int at, int length, Dictionary<long, Text> seen)
        {
            Text text;
            long place = ((long)at << 32) | (uint)length;
            if (!seen.TryGetValue(place, out text))
            {
                var raw = new byte[length];
                Buffer.BlockCopy(pool, at, raw, 0, length);
                seen[place] = text = new Text { Raw = raw, Decoded = Native.Utf8Text(raw) };
            }
            return text;
        }

        // The tool's order: keys as the page first names them, a key's
        // products likewise, each product's records in page order.
        void Order()
        {
            var keys = new Dictionary<byte[], Dictionary<byte[], List<Feature>>>(Bytewise.Instance);
            var keyOrder = new List<Dictionary<byte[], List<Feature>>>();
            var productOrder = new Dictionary<Dictionary<byte[], List<Feature>>, List<List<Feature>>>();
            foreach (var f in page)
            {
                Dictionary<byte[], List<Feature>> products;
                byte[] k = f.KeyBytes, p = f.ProductBytes;
                if (!keys.TryGetValue(k, out products))
                {
                    keys[k] = products = new Dictionary<byte[], List<Feature>>(Bytewise.Instance);
                    keyOrder.Add(products);
                    productOrder[products] = new List<List<Feature>>();
                }
                List<Feature> group;
                if (!products.TryGetValue(p, out group))
                {
                    products[p] = group = new List<Feature>();
                    productOrder[products].Add(group);
                }
                group.Add(f);
            }
            table = new List<Feature>(page.Count);
            foreach (var products in keyOrder)
                foreach (var group in productOrder[products]) table.AddRange(group);
        }

        static LicDate Date(byte[] b, int at)
        {
            return new LicDate
            {
                wday = I32(b, at), mday = I32(b, at + 4), mon = I32(b, at + 8),
                year = I32(b, at + 12), hour = I32(b, at + 16), min = I32(b, at + 20),
            };
        }

        // A text's bytes and its decoded form, shared by the records with equal texts.
        sealed class Text
        {
            public byte[] Raw;
            public string Decoded;
        }

        sealed class Bytewise : IEqualityComparer<byte[]>
        {
            public static readonly Bytewise Instance = new Bytewise();
            public bool Equals(byte[] a, byte[] b) { return Same(a, b); }
            public int GetHashCode(byte[] b)
            {
                uint h = 2166136261;
                foreach (byte c in b) h = (h ^ c) * 16777619;
                return (int)h;
            }
        }

        static bool Same(byte[] a, byte[] b)
        {
            if (a.Length != b.Length) return false;
            for (int i = 0; i < a.Length; ++i)
                if (a[i] != b[i]) return false;
            return true;
        }

        static byte[] Utf8(string s) { return s == null ? null : Encoding.UTF8.GetBytes(s); }

        /// <summary>The records the selection matches (whole texts, byte for
        /// byte), in the order of `kovhasp features`: keys as the page first
        /// names them, a key's products likewise, each product's records in
        /// page order.</summary>
        public List<Feature> Features(byte[] key, byte[] product, byte[] vendor, bool localOnly = false)
        {
            Walk();
            return table.FindAll(f => (!localOnly || f.Local) && (key == null || Same(f.KeyBytes, key)) &&
                                      (product == null || Same(f.ProductBytes, product)) &&
                                      (vendor == null || Same(f.VendorBytes, vendor)));
        }

        public List<Feature> Features(string key = null, string product = null, string vendor = null,
                                      bool localOnly = false)
        {
            return Features(Utf8(key), Utf8(product), Utf8(vendor), localOnly);
        }

        /// <summary>The same rows in page order, as the block holds them.</summary>
        public List<Feature> Records()
        {
            Walk();
            return new List<Feature>(page);
        }

        /// <summary>The number of records.</summary>
        public int Count { get { Walk(); return page.Count; } }

        public Feature this[int index] { get { Walk(); return table[index]; } }

        public IEnumerator<Feature> GetEnumerator() { Walk(); return table.GetEnumerator(); }

        IEnumerator IEnumerable.GetEnumerator() { return GetEnumerator(); }

        static List<string> Distinct(IEnumerable<string> names)
        {
            var seen = new HashSet<string>();
            var result = new List<string>();
            foreach (var n in names)
                if (seen.Add(n)) result.Add(n);
            return result;
        }

        /// <summary>The key identifiers, each once, first seen first.</summary>
        public List<string> Keys(bool localOnly = false)
        {
            return Distinct(Features(localOnly: localOnly).ConvertAll(f => f.Key));
        }

        /// <summary>The product names of one key (or of all), each once.</summary>
        public List<string> Products(string key = null, bool localOnly = false)
        {
            return Distinct(Features(key: key, localOnly: localOnly).ConvertAll(f => f.Product));
        }

        /// <summary>The vendor text of the key's first record, whole; null
        /// when the key has none.</summary>
        public string KeyVendor(string key, bool localOnly = false)
        {
            var rows = Features(key: key, localOnly: localOnly);
            return rows.Count == 0 ? null : rows[0].Vendor;
        }

        // ---- The exports, one call each: the library's own semantics. --------

        static List<string> Names(SListHandle block, int found)
        {
            using (block)
            {
                if (block.IsInvalid && found > 0) throw new OutOfMemoryException("the library could not allocate a name list");
                return block.ToList();
            }
        }

        /// <summary>KovHASPdevnames: a key once per run of its records (A, B, A).</summary>
        public List<string> DevNames(bool localOnly = false)
        {
            int found;
            return Names(Native.KovHASPdevnames(Handle, localOnly ? 1 : 0, out found), found);
        }

        /// <summary>KovHASPprodnames: distinct product names, at most 255.</summary>
        public List<string> ProdNames(string key = null, bool localOnly = false)
        {
            int found;
            return Names(Native.KovHASPprodnames(Handle, localOnly ? 1 : 0, Native.Bytes(key), out found), found);
        }

        // Runs a query with the filter's texts in unmanaged memory for the call.
        T WithFilter<T>(string key, string product, string vendor, bool localOnly, Func<FeatFilter, T> query)
        {
            var f = new FeatFilter { mask = Native.FF_LOCALITY, locality = localOnly ? 1 : 0 };
            var texts = new List<IntPtr>();
            try
            {
                f.haspid = Pin(key, Native.FF_HASPID, ref f.mask, texts);
                f.prname = Pin(product, Native.FF_PRNAME, ref f.mask, texts);
                f.ven = Pin(vendor, Native.FF_VEN, ref f.mask, texts);
                return query(f);
            }
            finally
            {
                foreach (var p in texts) Marshal.FreeHGlobal(p);
            }
        }

        static IntPtr Pin(string s, uint bit, ref uint mask, List<IntPtr> texts)
        {
            if (s == null) return IntPtr.Zero;
            byte[] b = Native.Bytes(s);
            IntPtr p = Marshal.AllocHGlobal(b.Length);
            texts.Add(p);
            Marshal.Copy(b, 0, p, b.Length);
            mask |= bit;
            return p;
        }

        /// <summary>KovHASPcountFeats_f: the features the selection matches, a
        /// run of records with one feature number counted once.</summary>
        public int CountFeatures(string key = null, string product = null, string vendor = null, bool localOnly = false)
        {
            var block = Handle;
            if (block.IsInvalid) return 0;
            return WithFilter(key, product, vendor, localOnly, f => Native.KovHASPcountFeats_f(block, ref f));
        }
    }
}
