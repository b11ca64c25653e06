using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text.RegularExpressions;

namespace Tobrelio.Tests
{
    /// <summary>A C type as it crosses the boundary: an integer of some width and sign, or the address of one.</summary>
    internal sealed class CType
    {
        internal string Spelling;  // as written in the header, e.g. "uint8_t *"
        internal bool IsVoid;
        internal bool IsPointer;
        internal bool Signed;      // of the integer, or of the integer pointed to
        internal int Bits;

        public override string ToString()
        {
            return Spelling;
        }
    }

    internal sealed class CParameter
    {
        internal string Name;
        internal CType Type;
    }

    internal sealed class CPrototype
    {
        internal string Name;
        internal CType Result;
        internal List<CParameter> Parameters = new List<CParameter>();
        internal string CallingConvention;  // "Cdecl" unless the prototype names another
    }

    /// <summary>
    /// Reads what the binding must agree with from a C header of ours: the
    /// exported prototypes (those marked TOBRELIO_API), the typedefs they use,
    /// enum constants, and the texts of Tobrel_StatusText.
    /// </summary>
    internal sealed class CHeader
    {
        private static readonly Regex Comments = new Regex(@"/\*.*?\*/|//[^\n]*", RegexOptions.Singleline);
        private static readonly Regex Typedef = new Regex(@"typedef\s+(\w+)\s+(\w+)\s*;");
        private static readonly Regex Prototype = new Regex(@"TOBRELIO_API\s+([\w\s\*]+?)\s*\b(\w+)\s*\(([^)]*)\)\s*;");
        private static readonly Regex Integer = new Regex(@"^(u?)int(8|16|32|64)_t$");
        private static readonly Regex EnumConstant = new Regex(@"\b(\w+)\s*=\s*(-?\d+)\s*[,}\n]");

        private readonly string text;
        private readonly Dictionary<string, string> typedefs = new Dictionary<string, string>();

        internal CHeader(string path)
        {
            text = Comments.Replace(File.ReadAllText(path), " ");
            foreach (Match m in Typedef.Matches(text))
            {
                typedefs[m.Groups[2].Value] = m.Groups[1].Value;
            }
        }

        /// <summary>The header at TOBRELIO_INCLUDE_DIR/name.</summary>
        internal static CHeader Load(string name)
        {
            string dir = Environment.GetEnvironmentVariable("TOBRELIO_INCLUDE_DIR");
            if (string.IsNullOrEmpty(dir))
            {
                throw new InvalidOperationException("TOBRELIO_INCLUDE_DIR must name tobrelio/include");
            }
            return new CHeader(Path.Combine(dir, name));
        }

        internal List<CPrototype> Prototypes()
        {
            var result = new List<CPrototype>();
            foreach (Match m in Prototype.Matches(text))
            {
                var p = new CPrototype { Name = m.Groups[2].Value, CallingConvention = "Cdecl" };
                string returnSpelling = m.Groups[1].Value;
                foreach (var convention in new[] { "__stdcall", "WINAPI", "__fastcall", "__thiscall" })
                {
                    if (Regex.IsMatch(returnSpelling, @"\b" + convention + @"\b"))
                    {
                        p.CallingConvention = convention == "__fastcall" ? "FastCall"
                            : convention == "__thiscall" ? "ThisCall" : "StdCall";
                        returnSpelling = Regex.Replace(returnSpelling, @"\b" + convention + @"\b", " ");
                    }
                }
                p.Result = Resolve(returnSpelling);
                string list = m.Groups[3].Value.Trim();
                if (list != "void" && list != "")
                {
                    foreach (string raw in list.Split(','))
                    {
                        Match pm = Regex.Match(raw.Trim(), @"^(.*?)\b(\w+)$", RegexOptions.Singleline);
                        if (!pm.Success)
                        {
                            throw new FormatException("cannot read parameter '" + raw + "' of " + p.Name);
                        }
                        p.Parameters.Add(new CParameter { Name = pm.Groups[2].Value, Type = Resolve(pm.Groups[1].Value) });
                    }
                }
                result.Add(p);
            }
            return result;
        }

        /// <summary>Every enum constant whose name starts with prefix, with its value.</summary>
        internal Dictionary<string, int> EnumConstants(string prefix)
        {
            var result = new Dictionary<string, int>();
            foreach (Match m in EnumConstant.Matches(text))
            {
                if (m.Groups[1].Value.StartsWith(prefix, StringComparison.Ordinal))
                {
                    result[m.Groups[1].Value] = int.Parse(m.Groups[2].Value);
                }
            }
            return result;
        }

        /// <summary>Every #define whose name starts with prefix and whose value is an unsigned integer literal.</summary>
        internal Dictionary<string, uint> UnsignedDefines(string prefix)
        {
            var result = new Dictionary<string, uint>();
            foreach (Match m in Regex.Matches(text, @"#define\s+(" + Regex.Escape(prefix) + @"\w*)\s+(0x[0-9A-Fa-f]+|\d+)[uU]?\s"))
            {
                string literal = m.Groups[2].Value;
                result[m.Groups[1].Value] = literal.StartsWith("0x", StringComparison.Ordinal)
                    ? Convert.ToUInt32(literal.Substring(2), 16)
                    : uint.Parse(literal);
            }
            return result;
        }

        /// <summary>The texts of Tobrel_StatusText: case label (or "default") to text.</summary>
        internal Dictionary<string, string> StatusTexts()
        {
            Match body = Regex.Match(text, @"Tobrel_StatusText\s*\([^)]*\)\s*\{(.*?)\n\}", RegexOptions.Singleline);
            if (!body.Success)
            {
                throw new FormatException("no Tobrel_StatusText in the header");
            }
            var result = new Dictionary<string, string>();
            foreach (Match m in Regex.Matches(body.Groups[1].Value, @"(?:case\s+(\w+)|(default))\s*:\s*return\s+""([^""]*)""\s*;"))
            {
                result[m.Groups[1].Success ? m.Groups[1].Value : "default"] = m.Groups[3].Value;
            }
            return result;
        }

        private CType Resolve(string spelling)
        {
            string s = Regex.Replace(spelling.Replace("const", " "), @"\s+", " ").Trim();
            var t = new CType { Spelling = s };
            if (s.EndsWith("*", StringComparison.Ordinal))
            {
                t.IsPointer = true;
                s = s.TrimEnd('*', ' ');
            }
            if (s == "void" && !t.IsPointer)
            {
                t.IsVoid = true;
                return t;
            }
            while (typedefs.ContainsKey(s))
            {
                s = typedefs[s];
            }
            Match m = Integer.Match(s);
            if (!m.Success)
            {
                throw new FormatException("no fixed-width integer behind '" + spelling + "'");
            }
            t.Signed = m.Groups[1].Value == "";
            t.Bits = int.Parse(m.Groups[2].Value);
            return t;
        }
    }
}
