using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;

namespace Tobrelio.Remote
{
    /// <summary>
    /// The JSON of the board server's answers read into dictionaries, lists,
    /// strings, longs, doubles, booleans and null: the binding references no
    /// JSON library, so that it stays within mscorlib, System and System.Core.
    /// </summary>
    internal static class Json
    {
        // Deeper than any answer of the API; a bound, so that no answer can exhaust the stack.
        private const int MaxDepth = 32;

        /// <summary>The value <paramref name="text"/> holds; FormatException when it is no JSON.</summary>
        internal static object Parse(string text)
        {
            int at = 0;
            object value = Value(text, ref at, 0);
            SkipSpace(text, ref at);
            if (at != text.Length)
            {
                throw new FormatException("text after the JSON value at " + at);
            }
            return value;
        }

        private static object Value(string text, ref int at, int depth)
        {
            if (depth > MaxDepth)
            {
                throw new FormatException("JSON nested deeper than " + MaxDepth);
            }
            SkipSpace(text, ref at);
            if (at >= text.Length)
            {
                throw new FormatException("JSON ends early");
            }
            char c = text[at];
            if (c == '{')
            {
                var result = new Dictionary<string, object>(StringComparer.Ordinal);
                at++;
                SkipSpace(text, ref at);
                if (Take(text, ref at, '}'))
                {
                    return result;
                }
                do
                {
                    SkipSpace(text, ref at);
                    string key = String(text, ref at);
                    SkipSpace(text, ref at);
                    Expect(text, ref at, ':');
                    result[key] = Value(text, ref at, depth + 1);
                    SkipSpace(text, ref at);
                }
                while (Take(text, ref at, ','));
                Expect(text, ref at, '}');
                return result;
            }
            if (c == '[')
            {
                var result = new List<object>();
                at++;
                SkipSpace(text, ref at);
                if (Take(text, ref at, ']'))
                {
                    return result;
                }
                do
                {
                    result.Add(Value(text, ref at, depth + 1));
                    SkipSpace(text, ref at);
                }
                while (Take(text, ref at, ','));
                Expect(text, ref at, ']');
                return result;
            }
            if (c == '"')
            {
                return String(text, ref at);
            }
            foreach (var word in new[] { "true", "false", "null" })
            {
                if (string.CompareOrdinal(text, at, word, 0, word.Length) == 0)
                {
                    at += word.Length;
                    return word == "null" ? null : (object)(word == "true");
                }
            }
            int start = at;
            while (at < text.Length && "+-0123456789.eE".IndexOf(text[at]) >= 0)
            {
                at++;
            }
            string number = text.Substring(start, at - start);
            long whole;
            if (long.TryParse(number, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture, out whole))
            {
                return whole;
            }
            double real;
            if (number.Length > 0 && double.TryParse(number, NumberStyles.Float, CultureInfo.InvariantCulture, out real))
            {
                return real;
            }
            throw new FormatException("no JSON value at " + start);
        }

        private static string String(string text, ref int at)
        {
            Expect(text, ref at, '"');
            var result = new StringBuilder();
            while (at < text.Length && text[at] != '"')
            {
                char c = text[at++];
                if (c != '\\')
                {
                    result.Append(c);
                    continue;
                }
                if (at >= text.Length)
                {
                    break;
                }
                char escaped = text[at++];
                switch (escaped)
                {
                    case 'b': result.Append('\b'); break;
                    case 'f': result.Append('\f'); break;
                    case 'n': result.Append('\n'); break;
                    case 'r': result.Append('\r'); break;
                    case 't': result.Append('\t'); break;
                    case 'u':
                        if (at + 4 > text.Length)
                        {
                            throw new FormatException("a \\u escape cut short");
                        }
                        result.Append((char)int.Parse(text.Substring(at, 4), NumberStyles.HexNumber, CultureInfo.InvariantCulture));
                        at += 4;
                        break;
                    default: result.Append(escaped); break;
                }
            }
            Expect(text, ref at, '"');
            return result.ToString();
        }

        private static void SkipSpace(string text, ref int at)
        {
            while (at < text.Length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            {
                at++;
            }
        }

        private static bool Take(string text, ref int at, char c)
        {
            if (at < text.Length && text[at] == c)
            {
                at++;
                return true;
            }
            return false;
        }

        private static void Expect(string text, ref int at, char c)
        {
            if (!Take(text, ref at, c))
            {
                throw new FormatException("'" + c + "' expected at " + at);
            }
        }
    }
}
