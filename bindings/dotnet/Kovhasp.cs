// Kovhasp.cs: the Kovhasp library for C# hosts.  The protection keys and
// licensed features that the local licence manager reports.
//
//   using (var found = Kovhasp.FeatureList.Scan())
//     foreach (var f in found.Features(product: "Reporting"))
//       Console.WriteLine("{0} {1} {2} {3}", f.Key, f.Id, f.Licence.Kind, f.Licence.End);
//
// The library is Kovhasp-1_1_1.dll (a 32-bit process loads it, cdecl); Mono
// elsewhere maps that name to libkovhasp.so.1 through Kovhasp.dll.config.
// Every block the library returns is held by a SafeHandle that frees it
// through the library (KovHASPfreeFeatList, KovHASPfreeSList), never through
// this runtime's heap.
using System;
using System.Collections;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace Kovhasp
{
    // ---- The structures, as kovhasp.h lays them out: the platform's natural
    // layout, the offsets of 32-bit hosts given (pointers are IntPtr). -------

    [StructLayout(LayoutKind.Sequential)]
    public struct LicDate
    {
        public int wday;  //  0: 0 Sunday .. 6 Saturday, -1 none
        public int mday;  //  4
        public int mon;   //  8: 0 January .. 11 December
        public int year;  // 12
        public int hour;  // 16
        public int min;   // 20
    }                     // 24 bytes

    [StructLayout(LayoutKind.Sequential)]
    public struct LicTerms
    {
        public int kind;       //  0: Native.LIC_*
        public int count;      //  4: executions or days; -1 none
        public LicDate start;  //  8
        public LicDate end;    // 32
    }                          // 56 bytes

    [StructLayout(LayoutKind.Sequential)]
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
        public IntPtr haspid;   // 84 (64-bit: 88)
        public IntPtr ven;      // 88 (64-bit: 96)
        public IntPtr prname;   // 92 (64-bit: 104)
    }                           // 96 bytes (64-bit: 112)

    [StructLayout(LayoutKind.Sequential)]
    public struct FeatList
    {
        public uint slots;  // 0
        public uint count;  // 4: records that follow at offset 8
    }                       // 8 bytes

    [StructLayout(LayoutKind.Sequential)]
    public struct FeatDesc
    {
        public int fid;         // 0
        public ushort acc;      // 4
        public short unusable;  // 6
        public LicTerms lic;    // 8
    }                           // 64 bytes

    [StructLayout(LayoutKind.Sequential)]
    public struct FeatFilter
    {
        public uint mask;      //  0: Native.FF_* bits
        public int locality;   //  4
        public IntPtr haspid;  //  8
        public IntPtr ven;     // 12 (64-bit: 16)
        public IntPtr prname;  // 16 (64-bit: 24)
    }                          // 20 bytes (64-bit: 32)

    /// <summary>A FeatList block, freed with KovHASPfreeFeatList.</summary>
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

        static readonly bool Windows = Path.DirectorySeparatorChar == '\\';

#if NETCOREAPP3_0_OR_GREATER
        // .NET (Core) outside a NuGet restore (the Windows zip's layout):
        // the DLL of the process's bitness from x64/ or x86/ beside the
        // assembly, or from the zip's bin/x64 or bin/x86.
        static Native()
        {
            NativeLibrary.SetDllImportResolver(typeof(Native).Assembly, (name, assembly, path) =>
            {
                if (name != Library) return IntPtr.Zero;
                string arch = Environment.Is64BitProcess ? "x64" : "x86";
                string here = Path.GetDirectoryName(assembly.Location) ?? ".";
                foreach (var dir in new[] { Path.Combine(here, arch), Path.Combine(here, "..", "bin", arch), here })
                {
                    IntPtr handle;
                    if (NativeLibrary.TryLoad(Path.Combine(dir, Library), out handle)) return handle;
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
            return Encoding.UTF8.GetString(Raw(p, length));
        }
    }

    // ---- What a host reads -------------------------------------------------

    public enum LicenceKind { Perpetual, Executions, Period, Other }

    /// <summary>A feature's licence terms.</summary>
    public sealed class Licence
    {
        public LicenceKind Kind { get; private set; }
        /// <summary>Executions, or the days of a time period; null when the
        /// text gives none.</summary>
        public int? Count { get; private set; }
        /// <summary>The dates of a time period (no zone); null when the text
        /// gives none or its numbers form no date.</summary>
        public DateTime? Start { get; private set; }
        public DateTime? End { get; private set; }

        public override string ToString()
        {
            var words = new List<string> { Kind.ToString().ToLowerInvariant() };
            if (Count.HasValue) words.Add(Count.Value.ToString());
            if (Start.HasValue) words.Add("from " + Start.Value.ToString("yyyy-MM-ddTHH:mm"));
            if (End.HasValue) words.Add("until " + End.Value.ToString("yyyy-MM-ddTHH:mm"));
            return string.Join(" ", words);
        }
        public LicTerms Terms { get; private set; }

        public Licence(LicTerms t)
        {
            Terms = t;
            Kind = t.kind == Native.LIC_PERPETUAL ? LicenceKind.Perpetual
                 : t.kind == Native.LIC_EXECUTION ? LicenceKind.Executions
                 : t.kind == Native.LIC_PERIOD ? LicenceKind.Period : LicenceKind.Other;
            if (t.kind != Native.LIC_PERPETUAL && t.count >= 0) Count = t.count;
            if (t.kind == Native.LIC_PERIOD)
            {
                Start = Date(t.start);
                End = Date(t.end);
            }
        }

        static DateTime? Date(LicDate d)
        {
            if (d.year < 1 || d.year > 9999 || d.mon < 0 || d.mon > 11 || d.mday < 1 ||
                d.mday > DateTime.DaysInMonth(d.year, d.mon + 1) || d.hour < 0 || d.hour > 23 ||
                d.min < 0 || d.min > 59)
                return null;
            return new DateTime(d.year, d.mon + 1, d.mday, d.hour, d.min, 0, DateTimeKind.Unspecified);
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
    /// from the block in one walk.  Dispose it (or let it be collected) to
    /// free the block; afterwards every use throws ObjectDisposedException.
    /// Empty when the licence manager is unreachable or lists no feature.</summary>
    public sealed class FeatureList : IDisposable, IReadOnlyList<Feature>
    {
        readonly FeatListHandle list;
        List<Feature> page;   // page order
        List<Feature> table;  // the tool's order

        FeatureList(FeatListHandle list) { this.list = list; }

        public static FeatureList Scan(bool localOnly = false)
        {
            return new FeatureList(Native.KovHASPscandev(localOnly ? 1 : 0));
        }

        public void Dispose() { list.Dispose(); }

        /// <summary>The block, for calls to Native.</summary>
        public FeatListHandle Handle { get { Open(); return list; } }

        void Open()
        {
            if (list.IsClosed) throw new ObjectDisposedException("FeatureList");
        }

        static int I32(byte[] b, int at) { return BitConverter.ToInt32(b, at); }

        static IntPtr Pointer(byte[] b, int at)
        {
            return IntPtr.Size == 4 ? new IntPtr(BitConverter.ToInt32(b, at)) : new IntPtr(BitConverter.ToInt64(b, at));
        }

        // Every record, read once: the records' bytes copied in one piece,
        // each text copied by its pointer and length.
        void Walk()
        {
            Open();
            if (page != null) return;
            page = new List<Feature>();
            if (!list.IsInvalid)
            {
                bool added = false;
                list.DangerousAddRef(ref added);
                try
                {
                    IntPtr block = list.DangerousGetHandle();
                    int n = Marshal.ReadInt32(block, 4), size = Marshal.SizeOf(typeof(FeatRecord));
                    int texts = (int)Marshal.OffsetOf(typeof(FeatRecord), "haspid"), ptr = IntPtr.Size;
                    var bytes = new byte[(long)n * size];
                    Marshal.Copy(block + Marshal.SizeOf(typeof(FeatList)), bytes, 0, bytes.Length);
                    var access = new Access?[8];
                    for (int a = 0; a < 8; ++a) access[a] = (Access)a;
                    var decoded = new Dictionary<byte[], Text>(Bytewise.Instance);
                    var addresses = new Dictionary<int, string>();
                    for (int i = 0; i < n; ++i)
                    {
                        int r = i * size;
                        Text key = Decode(Native.Raw(Pointer(bytes, r + texts), I32(bytes, r + 72)), decoded);
                        Text ven = Decode(Native.Raw(Pointer(bytes, r + texts + ptr), I32(bytes, r + 76)), decoded);
                        Text prod = Decode(Native.Raw(Pointer(bytes, r + texts + 2 * ptr), I32(bytes, r + 80)), decoded);
                        ushort acc = BitConverter.ToUInt16(bytes, r + 8);
                        byte isloc = bytes[r + 11];
                        int ip = I32(bytes, r + 12);
                        string address;
                        if (!addresses.TryGetValue(ip, out address))
                            addresses[ip] = address = ip == 0 ? null
                                : string.Format("{0}.{1}.{2}.{3}", bytes[r + 12], bytes[r + 13], bytes[r + 14], bytes[r + 15]);
                        var terms = new LicTerms
                        {
                            kind = I32(bytes, r + 16), count = I32(bytes, r + 20),
                            start = Date(bytes, r + 24), end = Date(bytes, r + 48),
                        };
                        page.Add(new Feature
                        {
                            Ndx = BitConverter.ToUInt32(bytes, r), Id = I32(bytes, r + 4),
                            KeyBytes = key.Raw, VendorBytes = ven.Raw, ProductBytes = prod.Raw,
                            Key = key.Decoded, Vendor = ven.Decoded, Product = prod.Decoded,
                            Local = isloc != 0,
                            Address = address,
                            Access = acc == 0xFFFF ? (Access?)null : access[acc & 7],
                            Unusable = bytes[r + 10] != 0,
                            Licence = new Licence(terms),
                        });
                    }
                }
                finally
                {
                    if (added) list.DangerousRelease();
                }
            }
            // The tool's order: keys as the page first names them, a key's
            // products likewise, each product's records in page order.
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

        static Text Decode(byte[] raw, Dictionary<byte[], Text> seen)
        {
            Text text;
            if (!seen.TryGetValue(raw, out text))
                seen[raw] = text = new Text { Raw = raw, Decoded = Encoding.UTF8.GetString(raw) };
            return text;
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
            Open();
            int found;
            return Names(Native.KovHASPdevnames(list, localOnly ? 1 : 0, out found), found);
        }

        /// <summary>KovHASPprodnames: distinct product names, at most 255.</summary>
        public List<string> ProdNames(string key = null, bool localOnly = false)
        {
            Open();
            int found;
            return Names(Native.KovHASPprodnames(list, localOnly ? 1 : 0, Native.Bytes(key), out found), found);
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
            Open();
            if (list.IsInvalid) return 0;
            return WithFilter(key, product, vendor, localOnly, f => Native.KovHASPcountFeats_f(list, ref f));
        }
    }
}
