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
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace Kovhasp
{
    // ---- The structures, as kovhasp.h lays them out: 4-byte packing, and
    // the offsets of 32-bit hosts (pointers are IntPtr). ---------------------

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
        public IntPtr ven;      // 88 (64-bit: 92)
        public IntPtr prname;   // 92 (64-bit: 100)
    }                           // 96 bytes (64-bit: 108)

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

    /// <summary>The thirteen exports, declared as the header declares them.
    /// Texts go in as zero-terminated UTF-8 (Native.Bytes).</summary>
    public static class Native
    {
        public const string Library = "Kovhasp-1_1_1.dll";

        public const ushort ACC_LOC = 1, ACC_NET = 2, ACC_DISP = 4;
        public const int LIC_PERPETUAL = 1, LIC_EXECUTION = 2, LIC_OTHER = 3, LIC_PERIOD = 4;
        public const uint FF_LOCALITY = 1, FF_HASPID = 2, FF_VEN = 4, FF_PRNAME = 8;

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern FeatListHandle KovHASPscandev(int localOnly);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void KovHASPfreeFeatList(IntPtr block);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void KovHASPfreeSList(IntPtr block);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int KovHASPgetFeats(FeatListHandle list, int localOnly, byte[] haspid,
            byte[] prname, byte[] venBuf, uint venBufLen, [Out] int[] fids, uint maxFids);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int KovHASPgetFeatdescs(FeatListHandle list, int localOnly, byte[] haspid,
            byte[] prname, byte[] venBuf, uint venBufLen, [Out] FeatDesc[] descs, uint maxDescs);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int KovHASPcountFeats(FeatListHandle list, int localOnly, byte[] haspid, byte[] prname);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int KovHASPgetFeats_f(FeatListHandle list, ref FeatFilter filter,
            [Out] int[] fids, uint maxFids);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int KovHASPgetFeatdescs_f(FeatListHandle list, ref FeatFilter filter,
            [Out] FeatDesc[] descs, uint maxDescs);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int KovHASPcountFeats_f(FeatListHandle list, ref FeatFilter filter);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int KovHASPdevcount(FeatListHandle list, int localOnly);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern SListHandle KovHASPdevnames(FeatListHandle list, int localOnly, out int countOut);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern SListHandle KovHASPprodnames(FeatListHandle list, int localOnly, byte[] haspid,
            out int countOut);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int KovHASPkeyserie(FeatListHandle list, int localOnly, byte[] haspid,
            byte[] buf, uint bufLen);

        /// <summary>Zero-terminated UTF-8, or null for null.</summary>
        public static byte[] Bytes(string s)
        {
            if (s == null) return null;
            var b = new byte[Encoding.UTF8.GetByteCount(s) + 1];
            Encoding.UTF8.GetBytes(s, 0, s.Length, b, 0);
            return b;
        }

        /// <summary>The text at p: length bytes, or up to its zero when -1.</summary>
        public static string Text(IntPtr p, int length)
        {
            if (length < 0)
                for (length = 0; Marshal.ReadByte(p, length) != 0; ++length) { }
            var b = new byte[length];
            Marshal.Copy(p, b, 0, length);
            return Encoding.UTF8.GetString(b);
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

    /// <summary>One feature of one key, with the members of `kovhasp
    /// features --json`.</summary>
    public sealed class Feature
    {
        public string Key { get; internal set; }
        public string Vendor { get; internal set; }
        public string Product { get; internal set; }
        public int Id { get; internal set; }
        public bool Local { get; internal set; }
        /// <summary>The key's IPv4 address; null when the page gives none.</summary>
        public string Address { get; internal set; }
        /// <summary>Native.ACC_* flags; 0xFFFF when the page gives no access.</summary>
        public ushort Access { get; internal set; }
        public bool Unusable { get; internal set; }
        public Licence Licence { get; internal set; }
    }

    /// <summary>The result of one scan.  Dispose it (or let it be collected)
    /// to free it.  Empty when the licence manager is unreachable or lists
    /// no feature.</summary>
    public sealed class FeatureList : IDisposable
    {
        readonly FeatListHandle list;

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

        /// <summary>The number of records.</summary>
        public int Count
        {
            get
            {
                Open();
                return list.IsInvalid ? 0 : (int)Marshal.PtrToStructure<FeatList>(list.DangerousGetHandle()).count;
            }
        }

        /// <summary>Copies of the records as the library laid them out.</summary>
        public List<FeatRecord> Records()
        {
            var records = new List<FeatRecord>();
            int n = Count, size = Marshal.SizeOf(typeof(FeatRecord));
            bool added = false;
            list.DangerousAddRef(ref added);
            try
            {
                IntPtr first = list.DangerousGetHandle() + Marshal.SizeOf(typeof(FeatList));
                for (int i = 0; i < n; ++i)
                    records.Add(Marshal.PtrToStructure<FeatRecord>(first + i * size));
            }
            finally
            {
                if (added) list.DangerousRelease();
            }
            return records;
        }

        static List<string> Distinct(IEnumerable<string> names)
        {
            var seen = new HashSet<string>();
            var result = new List<string>();
            foreach (var n in names)
                if (seen.Add(n)) result.Add(n);
            return result;
        }

        static List<string> Names(SListHandle block, int found)
        {
            using (block)
            {
                if (block.IsInvalid && found > 0) throw new OutOfMemoryException("the library could not allocate a name list");
                return Distinct(block.ToList());
            }
        }

        /// <summary>The key identifiers, each once, first seen first.</summary>
        public List<string> Keys(bool localOnly = false)
        {
            Open();
            int found;
            return Names(Native.KovHASPdevnames(list, localOnly ? 1 : 0, out found), found);
        }

        /// <summary>The product names of one key (or of all), each once.</summary>
        public List<string> Products(string key = null, bool localOnly = false)
        {
            Open();
            int found;
            return Names(Native.KovHASPprodnames(list, localOnly ? 1 : 0, Native.Bytes(key), out found), found);
        }

        /// <summary>The vendor text of the key's first feature; null when
        /// no feature of the key was found.</summary>
        public string KeyVendor(string key, bool localOnly = false)
        {
            Open();
            var buf = new byte[256];
            if (Native.KovHASPkeyserie(list, localOnly ? 1 : 0, Native.Bytes(key), buf, (uint)buf.Length) != 0)
                return null;
            return Encoding.UTF8.GetString(buf, 0, Array.IndexOf(buf, (byte)0));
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

        /// <summary>The number of features the selection matches.</summary>
        public int CountFeatures(string key = null, string product = null, string vendor = null, bool localOnly = false)
        {
            Open();
            if (list.IsInvalid) return 0;
            return WithFilter(key, product, vendor, localOnly, f => Native.KovHASPcountFeats_f(list, ref f));
        }

        FeatDesc[] Descs(string key, string product, string vendor, bool localOnly)
        {
            return WithFilter(key, product, vendor, localOnly, f =>
            {
                int n = Native.KovHASPcountFeats_f(list, ref f);
                var descs = new FeatDesc[Math.Max(n, 0)];
                int got = Native.KovHASPgetFeatdescs_f(list, ref f, descs, (uint)descs.Length);
                if (got < descs.Length) Array.Resize(ref descs, Math.Max(got, 0));
                return descs;
            });
        }

        /// <summary>The features the selection matches, by key, product and
        /// vendor text, key by key and product by product, as the library's
        /// feature queries count them: a run of records with one feature
        /// number is one feature.</summary>
        public List<Feature> Features(string key = null, string product = null, string vendor = null,
                                      bool localOnly = false)
        {
            Open();
            var rows = new List<Feature>();
            if (list.IsInvalid) return rows;
            // Vendor texts belong to records, and no query lists them: take
            // them from the records, then let the library select by each.
            var records = Records();
            var vendors = new List<string>();
            var address = new Dictionary<string, byte[]>();
            foreach (var r in records)
            {
                vendors.Add(Native.Text(r.ven, r.venLen));
                string k = Native.Text(r.haspid, r.haspidLen);
                if (!address.ContainsKey(k)) address[k] = r.ip;
            }
            vendors = vendor != null ? new List<string> { vendor } : Distinct(vendors);
            var local = new HashSet<string>(Keys(true));
            foreach (var k in key != null ? new List<string> { key } : Keys(localOnly))
            {
                var keyVendors = vendors.FindAll(v => CountFeatures(k, null, v, localOnly) > 0);
                byte[] ip;
                string dotted = address.TryGetValue(k, out ip) && (ip[0] | ip[1] | ip[2] | ip[3]) != 0
                    ? string.Join(".", ip) : null;
                foreach (var p in product != null ? new List<string> { product } : Products(k, localOnly))
                    foreach (var v in keyVendors)
                        foreach (var d in Descs(k, p, v, localOnly))
                            rows.Add(new Feature
                            {
                                Key = k, Vendor = v, Product = p, Id = d.fid, Local = local.Contains(k),
                                Address = dotted, Access = d.acc, Unusable = d.unusable != 0,
                                Licence = new Licence(d.lic),
                            });
            }
            return rows;
        }
    }
}
