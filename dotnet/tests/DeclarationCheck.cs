using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;

namespace Tobrelio.Tests
{
    /// <summary>
    /// Compares the P/Invoke declarations of a class, read back by reflection,
    /// with C prototypes: the same functions, each parameter and the result of
    /// the same width and sign, addresses as out parameters, no marshalling
    /// override, the library name, the entry point and the calling convention.
    /// </summary>
    internal static class DeclarationCheck
    {
        private static readonly Dictionary<Type, Tuple<bool, int>> Integers = new Dictionary<Type, Tuple<bool, int>>
        {
            { typeof(sbyte), Tuple.Create(true, 8) },
            { typeof(byte), Tuple.Create(false, 8) },
            { typeof(short), Tuple.Create(true, 16) },
            { typeof(ushort), Tuple.Create(false, 16) },
            { typeof(int), Tuple.Create(true, 32) },
            { typeof(uint), Tuple.Create(false, 32) },
            { typeof(long), Tuple.Create(true, 64) },
            { typeof(ulong), Tuple.Create(false, 64) },
        };

        /// <summary>Every disagreement, one line each; none when the declarations are right.</summary>
        internal static List<string> Compare(Type declarations, IList<CPrototype> prototypes, string library)
        {
            var problems = new List<string>();
            var methods = declarations
                .GetMethods(BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.DeclaredOnly)
                .Where(m => (m.Attributes & MethodAttributes.PinvokeImpl) != 0)
                .ToList();
            foreach (MethodInfo extra in methods.Where(m => prototypes.All(p => p.Name != EntryPoint(m))))
            {
                problems.Add(EntryPoint(extra) + ": no such function in the header");
            }
            foreach (CPrototype prototype in prototypes)
            {
                var matching = methods.Where(m => EntryPoint(m) == prototype.Name).ToList();
                if (matching.Count != 1)
                {
                    problems.Add(prototype.Name + ": declared " + matching.Count + " times");
                    continue;
                }
                CompareOne(matching[0], prototype, library, problems);
            }
            return problems;
        }

        private static string EntryPoint(MethodInfo method)
        {
            var import = (DllImportAttribute)method.GetCustomAttributes(typeof(DllImportAttribute), false).Single();
            return string.IsNullOrEmpty(import.EntryPoint) ? method.Name : import.EntryPoint;
        }

        private static void CompareOne(MethodInfo method, CPrototype prototype, string library, List<string> problems)
        {
            string where = prototype.Name + ": ";
            var import = (DllImportAttribute)method.GetCustomAttributes(typeof(DllImportAttribute), false).Single();
            if (import.Value != library)
            {
                problems.Add(where + "library \"" + import.Value + "\", not \"" + library + "\"");
            }
            if (import.CallingConvention.ToString() != prototype.CallingConvention)
            {
                problems.Add(where + "calling convention " + import.CallingConvention + ", the header's is " + prototype.CallingConvention);
            }
            if ((method.GetMethodImplementationFlags() & MethodImplAttributes.PreserveSig) == 0)
            {
                problems.Add(where + "PreserveSig is off: the result would be taken for an HRESULT");
            }
            CompareType(where + "result", method.ReturnParameter, prototype.Result, problems);
            ParameterInfo[] parameters = method.GetParameters();
            if (parameters.Length != prototype.Parameters.Count)
            {
                problems.Add(where + parameters.Length + " parameters, the header has " + prototype.Parameters.Count);
                return;
            }
            for (int i = 0; i < parameters.Length; i++)
            {
                CompareType(where + "parameter " + prototype.Parameters[i].Name, parameters[i], prototype.Parameters[i].Type, problems);
            }
        }

        private static void CompareType(string what, ParameterInfo actual, CType expected, List<string> problems)
        {
            Type type = actual.ParameterType;
            if ((actual.Attributes & ParameterAttributes.HasFieldMarshal) != 0)
            {
                problems.Add(what + ": a MarshalAs changes how it crosses; declare the exact type instead");
            }
            if (expected.IsVoid)
            {
                if (type != typeof(void))
                {
                    problems.Add(what + ": " + type.Name + ", the header has void");
                }
                return;
            }
            if (expected.IsPointer)
            {
                if (!type.IsByRef || !actual.IsOut || actual.IsIn)
                {
                    problems.Add(what + ": " + type.Name + ", the header has " + expected + " (an out parameter)");
                    return;
                }
                type = type.GetElementType();
            }
            else if (type.IsByRef)
            {
                problems.Add(what + ": passed by reference, the header has " + expected + " by value");
                return;
            }
            Tuple<bool, int> integer;
            if (!Integers.TryGetValue(type, out integer))
            {
                problems.Add(what + ": " + type.Name + " is no fixed-width integer, the header has " + expected);
                return;
            }
            if (integer.Item2 != expected.Bits || Marshal.SizeOf(type) * 8 != expected.Bits)
            {
                problems.Add(what + ": width " + integer.Item2 + " bits, the header's " + expected + " has " + expected.Bits);
            }
            if (integer.Item1 != expected.Signed)
            {
                problems.Add(what + ": " + (integer.Item1 ? "signed" : "unsigned") + ", the header's " + expected + " is not");
            }
        }
    }
}
