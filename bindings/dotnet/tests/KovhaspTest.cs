// The C# binding's tests, run by the build (bindings/CMakeLists.txt) with
// Mono against the release library:
//   KovhaspTest.exe sample       the emulator serves the sample page
//   KovhaspTest.exe unreachable  nothing listens on 127.0.0.1:1947
// Paths come from KOVHASP_LAYOUT, KOVHASP_LAYOUT32, KOVHASP_LAYOUT_WIN64 and
// KOVHASP_EXPECTED_SCAN.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using Kovhasp;

static class KovhaspTest
{
    static int passed, failed;

    static void Check(bool ok, string what)
    {
        if (ok) { ++passed; return; }
        ++failed;
        Console.WriteLine("FAILED: " + what);
    }

    static void Same<T>(IEnumerable<T> expected, IEnumerable<T> actual, string what)
    {
        var e = expected.ToList();
        var a = actual.ToList();
        bool ok = e.SequenceEqual(a);
        Check(ok, what + (ok ? "" : "\n  expected: " + string.Join(" | ", e) + "\n  actual:   " + string.Join(" | ", a)));
    }

    static Dictionary<string, int> ReadTable(string path)
    {
        return File.ReadAllLines(path).Where(l => l.Trim() != "")
            .Select(l => l.Split(' ')).ToDictionary(p => p[0], p => int.Parse(p[1]));
    }

    static readonly Type[] Structures =
        { typeof(LicDate), typeof(LicTerms), typeof(FeatRecord), typeof(FeatList), typeof(FeatDesc), typeof(FeatFilter) };

    // The fields of a structure in declaration order, as the marshaller
    // lays them out.
    static List<FieldInfo> Fields(Type t)
    {
        return t.GetFields(BindingFlags.Public | BindingFlags.Instance)
            .OrderBy(f => Marshal.OffsetOf(t, f.Name).ToInt64()).ToList();
    }

    // Size and alignment of a field as a sequential layout gives them when
    // pointers are pointerSize bytes (and aligned so), under the
    // declaration's own Pack: its types laid out again for another process.
    static void SizeOf(FieldInfo f, Type t, int pointerSize, out int size, out int align)
    {
        if (t == typeof(IntPtr)) { size = align = pointerSize; }
        else if (t.IsArray)
        {
            var byVal = (MarshalAsAttribute)f.GetCustomAttribute(typeof(MarshalAsAttribute));
            int elem = Marshal.SizeOf(t.GetElementType());
            size = byVal.SizeConst * elem;
            align = elem;
        }
        else if (t.IsPrimitive) { size = align = Marshal.SizeOf(t); }
        else
        {
            var layout = Layout(t, pointerSize);
            size = layout[t.Name];
            align = layout["<align>"];
        }
    }

    // The table is keyed by the header's names (FeatRecordWin64 is FeatRecord).
    static Dictionary<string, int> Layout(Type t, int pointerSize)
    {
        var table = new Dictionary<string, int>();
        string name = t == typeof(FeatRecordWin64) ? "FeatRecord" : t.Name;
        int pack = t.StructLayoutAttribute.Pack, at = 0, maxAlign = 1;
        foreach (var f in Fields(t))
        {
            int size, align;
            SizeOf(f, f.FieldType, pointerSize, out size, out align);
            if (pack != 0) align = Math.Min(align, pack);
            at = (at + align - 1) / align * align;
            table[name + "." + f.Name] = at;
            at += size;
            maxAlign = Math.Max(maxAlign, align);
        }
        table[name] = (at + maxAlign - 1) / maxAlign * maxAlign;
        table["<align>"] = maxAlign;
        return table;
    }

    // What the marshaller makes of the declarations in this process, the
    // record as Native.RecordType picks it, keyed by the header's names.
    static Dictionary<string, int> Marshalled(IEnumerable<Type> types)
    {
        var table = new Dictionary<string, int>();
        foreach (var t in types)
        {
            string name = t == typeof(FeatRecordWin64) ? "FeatRecord" : t.Name;
            table[name] = Marshal.SizeOf(t);
            foreach (var f in Fields(t))
                table[name + "." + f.Name] = (int)Marshal.OffsetOf(t, f.Name);
        }
        return table;
    }

    static Dictionary<string, int> Modelled(IEnumerable<Type> types, int pointerSize)
    {
        var table = new Dictionary<string, int>();
        foreach (var t in types)
            foreach (var e in Layout(t, pointerSize).Where(e => e.Key != "<align>")) table[e.Key] = e.Value;
        return table;
    }

    static void Layouts()
    {
        Func<Type, Type[]> with = record => Structures.Select(t => t == typeof(FeatRecord) ? record : t).ToArray();
        var here = with(Native.RecordType);
        var win64 = with(typeof(FeatRecordWin64));
        Func<Dictionary<string, int>, IEnumerable<string>> lines =
            d => d.OrderBy(e => e.Key, StringComparer.Ordinal).Select(e => e.Key + " " + e.Value);
        Func<string, IEnumerable<string>> table = v => lines(ReadTable(Environment.GetEnvironmentVariable(v)));
        Same(table("KOVHASP_LAYOUT"), lines(Marshalled(here)),
             "layouts as Mono marshals them equal the header's on this host");
        // The model of the layout must agree with the marshaller where both can be seen.
        Same(lines(Marshalled(Structures)), lines(Modelled(Structures, IntPtr.Size)), "the layout model equals the marshaller");
        Same(lines(Marshalled(win64)), lines(Modelled(win64, IntPtr.Size)), "the layout model equals the marshaller (x64 record)");
        Same(table("KOVHASP_LAYOUT32"), lines(Modelled(with(typeof(FeatRecord)), 4)),
             "the declarations laid out with 4-byte pointers equal the header's 32-bit layouts");
        Same(table("KOVHASP_LAYOUT_WIN64"), lines(Modelled(win64, 8)),
             "FeatRecordWin64 and the rest laid out with 8-byte pointers equal the header's x64 Windows layouts");
        // The released offsets, written out so that no table can move them.
        var linux64 = Modelled(Structures, 8);
        Same(new[] { 84, 92, 100, 108 }, new[] { linux64["FeatRecord.haspid"], linux64["FeatRecord.ven"], linux64["FeatRecord.prname"], linux64["FeatRecord"] },
             "FeatRecord on x86-64 Linux");
        var x64 = Modelled(win64, 8);
        Same(new[] { 88, 96, 104, 112 }, new[] { x64["FeatRecord.haspid"], x64["FeatRecord.ven"], x64["FeatRecord.prname"], x64["FeatRecord"] },
             "FeatRecord on x64 Windows");
    }

    static string Line(Feature f)
    {
        return string.Join("\t", f.Key, f.Vendor, f.Product, f.Id.ToString(), f.Licence.Kind.ToString().ToLowerInvariant());
    }

    // The tool's decoding: one U+FFFD for each maximal ill-formed subpart.
    static void Decoding()
    {
        var cases = new[]
        {
            Tuple.Create(new byte[] { 0x41, 0xED, 0xA0, 0x80, 0x42 }, "A\uFFFD\uFFFD\uFFFDB"),  // a surrogate: three
            Tuple.Create(new byte[] { 0xE2, 0x82 }, "\uFFFD"),                                // cut short: one
            Tuple.Create(new byte[] { 0xE2, 0x82, 0xAC }, "\u20AC"),
            Tuple.Create(new byte[] { 0xF0, 0x9F, 0x98, 0x80 }, "\U0001F600"),
            Tuple.Create(new byte[] { 0xF4, 0x90, 0x80, 0x80 }, "\uFFFD\uFFFD\uFFFD\uFFFD"),  // past U+10FFFF
            Tuple.Create(new byte[] { 0xC0, 0xAF }, "\uFFFD\uFFFD"),                          // overlong
            Tuple.Create(new byte[] { 0xE0, 0x80, 0xAF }, "\uFFFD\uFFFD\uFFFD"),
            Tuple.Create(new byte[] { 0xF0, 0x9F, 0x98, 0x41 }, "\uFFFDA"),
            Tuple.Create(new byte[] { 0xFF, 0xFE, 0x80 }, "\uFFFD\uFFFD\uFFFD"),
        };
        foreach (var c in cases)
            Check(Native.Utf8Text(c.Item1) == c.Item2, "decoding " + BitConverter.ToString(c.Item1));
    }

    static void Sample()
    {
        var expected = File.ReadAllLines(Environment.GetEnvironmentVariable("KOVHASP_EXPECTED_SCAN"));
        FeatureList found = FeatureList.Scan();
        using (found)
        {
            Check(found.Count == 10, "the sample page has 10 records");
            Same(new[] { "314159265", "271828182", "161803398" }, found.Keys(), "keys");
            Same(new[] { "Reporting", "Analytics" }, found.Products("271828182"), "products of a key");
            Check(found.KeyVendor("271828182") == "42" && found.KeyVendor("no such key") == null, "key vendor");

            var features = found.Features();
            Same(expected, features.Select(Line), "features of the sample page");
            var period = features[2].Licence;
            Check(period.Kind == LicenceKind.Period && period.Count == 30 &&
                  period.Start == new DateTime(2026, 1, 29, 15, 46, 0) && period.End == new DateTime(2026, 2, 28, 9, 5, 0),
                  "the dates of a time period");
            Check(features[1].Licence.Count == 25 && features[0].Licence.Count == null, "counts");
            Check(features[0].Access == (Access.Loc | Access.Net) && features[0].Local &&
                  features[0].Address == "127.0.0.1" && features[5].Unusable && !features[4].Local,
                  "access, locality, address, unusable");

            var cases = new[]
            {
                Tuple.Create(found.Features(key: "271828182"), "271828182:0 271828182:5 271828182:6 271828182:7"),
                Tuple.Create(found.Features(product: "Reporting"), "314159265:20 271828182:0 271828182:5"),
                Tuple.Create(found.Features(vendor: "1001"), "161803398:1 161803398:2"),
                Tuple.Create(found.Features(localOnly: true), "314159265:0 314159265:10 314159265:11 314159265:20"),
                Tuple.Create(found.Features(key: "271828182", localOnly: true), ""),
                Tuple.Create(found.Features(vendor: "4821"), ""),
            };
            foreach (var c in cases)
                Check(string.Join(" ", c.Item1.Select(f => f.Key + ":" + f.Id)) == c.Item2, "selection " + c.Item2);
            Check(found.CountFeatures(product: "Reporting") == 3, "count of a selection");
            Check(features[9].Access == Access.None && features[0].Access.ToString() == "Loc, Net", "access as flags");
            Check(features[0].ToString() == "314159265\t48213\tKovhasp Demo\t0\tperpetual", "a feature as text");
            Check(period.ToString() == "period 30 from 2026-01-29T15:46 until 2026-02-28T09:05", "a licence as text");
            Same(new[] { "314159265", "271828182", "161803398" }, found.DevNames(), "the export's key names");
            Same(new[] { "Reporting", "Analytics" }, found.ProdNames("271828182"), "the export's product names");
            Check(found.Count == found.Records().Count && found[3] == features[3], "the list as a sequence");
            var ends = features[8].Licence;
            Check(ends.Kind == LicenceKind.Expiration && ends.End == new DateTime(2027, 1, 31, 23, 59, 0) &&
                  ends.Text == "Expiration Date: Sun Jan 31, 2027 23:59" && ends.Start == null,
                  "an expiration date in the service's own words");
            Check(features[6].Licence.Kind == LicenceKind.Expired && features[6].Licence.Text == "Expired", "expired");
        }
        try
        {
            found.Keys();
            Check(false, "a disposed list refuses queries");
        }
        catch (ObjectDisposedException)
        {
            ++passed;
        }
    }

    static string Word(object v)
    {
        if (v == null) return "null";
        if (v is bool) return (bool)v ? "true" : "false";
        if (v is DateTime) return ((DateTime)v).ToString("yyyy-MM-ddTHH:mm");
        return v.ToString();
    }

    // The rows of bindings/tests/proof.py, one a line.
    static void ListRows()
    {
        var stdout = new StreamWriter(Console.OpenStandardOutput(), new System.Text.UTF8Encoding(false));
        stdout.NewLine = "\n";
        try
        {
            using (var found = FeatureList.Scan(timeout: TimeSpan.FromSeconds(5)))
                foreach (var f in found)
                {
                    string access = f.Access == null ? "null"
                        : string.Join(",", new[] { Access.Loc, Access.Net, Access.Disp }.Where(a => (f.Access.Value & a) != 0));
                    var l = f.Licence;
                    stdout.WriteLine(string.Join("\t", f.Key, f.Vendor, f.Product, f.Id.ToString(), Word(f.Local),
                        Word(f.Address), access, Word(f.Unusable), l.Kind.ToString().ToLowerInvariant(), Word(l.Count),
                        Word(l.Start), Word(l.End), Word(l.Text)));
                }
        }
        catch (ScanException e)
        {
            stdout.WriteLine("outcome\t" + e.Outcome);
        }
        stdout.Flush();
    }

    static void Main(string[] args)
    {
        if (args.Length > 0 && args[0] == "rows")
        {
            ListRows();
            return;
        }
        if (args.Length > 1 && args[0] == "time")
        {
            // For bench/binding_bench.py: the best of N scans and their
            // listings, as "rows seconds".
            double best = double.MaxValue;
            int rows = 0;
            for (int i = 0; i < int.Parse(args[1]); ++i)
            {
                var watch = System.Diagnostics.Stopwatch.StartNew();
                using (var found = FeatureList.Scan())
                    rows = found.Features().Count;
                best = Math.Min(best, watch.Elapsed.TotalSeconds);
            }
            Console.WriteLine("{0} {1}", rows, best.ToString(System.Globalization.CultureInfo.InvariantCulture));
            return;
        }
        try
        {
            Layouts();
            Decoding();
            if (args.Length > 0 && args[0] == "sample")
            {
                Sample();
            }
            else
            {
                try
                {
                    FeatureList.Scan(timeout: TimeSpan.FromSeconds(5)).Dispose();
                    Check(false, "an unreachable licence manager throws");
                }
                catch (ScanException e)
                {
                    Check(e.Outcome == "refused" && e.HttpStatus == 0, "an unreachable licence manager is refused");
                }
            }
        }
        catch (Exception e)
        {
            ++failed;
            Console.WriteLine("FAILED: " + e);
        }
        Console.WriteLine("{0} passed, {1} failed", passed, failed);
        Environment.Exit(failed == 0 ? 0 : 1);
    }
}
