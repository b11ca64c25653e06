using System;
using System.Linq;
using System.Runtime.InteropServices;
using NUnit.Framework;

namespace Tobrelio.Tests
{
    /// <summary>The binding agrees with tobrelio.h, read afresh from the header on every run.</summary>
    [TestFixture]
    public class DeclarationTests
    {
        private static readonly Type Declarations = typeof(Board).Assembly.GetType("Tobrelio.NativeMethods", true);

        [Test]
        public void HeaderHasTheSevenExports()
        {
            CollectionAssert.AreEquivalent(
                new[] { "Tobrel_Device_Close", "Tobrel_Device_List", "Tobrel_Device_Open", "Tobrel_EdgeRead", "Tobrel_EdgeSet",
                        "Tobrel_Read", "Tobrel_Write" },
                CHeader.Load("tobrelio.h").Prototypes().Select(p => p.Name).ToArray());
        }

        [Test]
        public void NativeMethodsMatchTheHeader()
        {
            Assert.IsFalse(Declarations.IsPublic, "the P/Invoke class is internal");
            CollectionAssert.IsEmpty(DeclarationCheck.Compare(Declarations, CHeader.Load("tobrelio.h").Prototypes(), "tobrelio"));
        }

        [Test]
        public void ControlDeclarationsMatchTheirHeader()
        {
            var prototypes = CHeader.Load("tobrelio_sim.h").Prototypes();
            Assert.AreEqual(8, prototypes.Count);
            Assert.IsFalse(typeof(Simulation.SimNativeMethods).IsPublic, "the P/Invoke class is internal");
            CollectionAssert.IsEmpty(DeclarationCheck.Compare(typeof(Simulation.SimNativeMethods), prototypes, "tobrelio"));
        }

        // Each class declares one export wrongly; the check must name the fault.
        [TestCase(typeof(Wrong.BoardAsInt), "Tobrel_Device_Open: parameter boardNumber: width 32")]
        [TestCase(typeof(Wrong.BoardUnsigned), "Tobrel_Device_Open: parameter boardNumber: unsigned")]
        [TestCase(typeof(Wrong.ResultAsInt), "Tobrel_Write: result: width 32")]
        [TestCase(typeof(Wrong.ResultSigned), "Tobrel_Write: result: signed")]
        [TestCase(typeof(Wrong.ResultAsByte), "Tobrel_Write: result: width 8")]
        [TestCase(typeof(Wrong.ByteAsInt), "Tobrel_Write: parameter outputs: width 32")]
        [TestCase(typeof(Wrong.ByteMarshalledWide), "Tobrel_Write: parameter outputs: a MarshalAs")]
        [TestCase(typeof(Wrong.RefInsteadOfOut), "Tobrel_Read: parameter inputs: Byte&, the header has uint8_t *")]
        [TestCase(typeof(Wrong.ArrayInsteadOfOut), "Tobrel_Read: parameter inputs: Byte[]")]
        [TestCase(typeof(Wrong.OutUShort), "Tobrel_Read: parameter inputs: width 16")]
        [TestCase(typeof(Wrong.MissingParameter), "Tobrel_EdgeSet: 2 parameters, the header has 3")]
        [TestCase(typeof(Wrong.StdCall), "Tobrel_Write: calling convention StdCall")]
        [TestCase(typeof(Wrong.OtherLibrary), "Tobrel_Write: library \"tobrelio.dll\"")]
        [TestCase(typeof(Wrong.NoPreserveSig), "Tobrel_Write: PreserveSig is off")]
        [TestCase(typeof(Wrong.CloseReturnsStatus), "Tobrel_Device_Close: result: UInt16, the header has void")]
        [TestCase(typeof(Wrong.MisspelledEntryPoint), "Tobrel_Writes: no such function")]
        public void CheckCatchesAWrongDeclaration(Type wrong, string expected)
        {
            var declared = wrong.GetMethods(System.Reflection.BindingFlags.Static | System.Reflection.BindingFlags.NonPublic)
                .Select(m => m.Name).ToArray();
            var prototypes = CHeader.Load("tobrelio.h").Prototypes().Where(p => declared.Contains(p.Name)).ToList();
            var problems = DeclarationCheck.Compare(wrong, prototypes, "tobrelio");
            Assert.That(problems, Has.Some.StartsWith(expected), string.Join("\n", problems));
        }

        [Test]
        public void CheckCatchesAMissingExport()
        {
            var problems = DeclarationCheck.Compare(typeof(Wrong.BoardAsInt), CHeader.Load("tobrelio.h").Prototypes(), "tobrelio");
            Assert.That(problems, Has.Some.EqualTo("Tobrel_EdgeRead: declared 0 times"));
        }

        [Test]
        public void AssemblyNeedsOnlyTheFramework()
        {
            var assembly = typeof(Board).Assembly;
            foreach (var reference in assembly.GetReferencedAssemblies())
            {
                // Mono's own assemblies (Mono.Posix and the like) carry other keys.
                Assert.AreEqual("b77a5c561934e089", BitConverter.ToString(reference.GetPublicKeyToken()).Replace("-", "").ToLowerInvariant(),
                                reference.FullName);
                CollectionAssert.Contains(new[] { "mscorlib", "System", "System.Core" }, reference.Name);
                Assert.AreEqual(new Version(4, 0, 0, 0), reference.Version, reference.FullName);
            }
            var target = (System.Runtime.Versioning.TargetFrameworkAttribute)assembly
                .GetCustomAttributes(typeof(System.Runtime.Versioning.TargetFrameworkAttribute), false).Single();
            Assert.AreEqual(".NETFramework,Version=v4.6.2", target.FrameworkName);
            Assert.AreEqual(new Version(5, 0, 0, 0), assembly.GetName().Version);
            Assert.AreEqual("Tobrelio.Net", assembly.GetName().Name, "a name that differs from tobrelio.dll in more than case");
            Assert.IsTrue(typeof(Board).IsSealed);
            Assert.IsTrue(typeof(IDisposable).IsAssignableFrom(typeof(Board)));
        }

        [Test]
        public void StatusValuesAreTheHeaders()
        {
            var constants = CHeader.Load("tobrelio.h").EnumConstants("Status_");
            CollectionAssert.AreEquivalent(
                constants.Keys.Select(k => k.Substring("Status_".Length)).ToArray(),
                Enum.GetNames(typeof(BoardStatus)));
            foreach (var constant in constants)
            {
                var status = (BoardStatus)Enum.Parse(typeof(BoardStatus), constant.Key.Substring("Status_".Length));
                Assert.AreEqual(constant.Value, (int)status, constant.Key);
            }
            Assert.AreEqual(typeof(ushort), Enum.GetUnderlyingType(typeof(BoardStatus)));
        }

        [Test]
        public void StatusMessagesAreTheHeadersTexts()
        {
            var texts = CHeader.Load("tobrelio.h").StatusTexts();
            Assert.AreEqual(Enum.GetValues(typeof(BoardStatus)).Length + 1, texts.Count, "a text for every status, and the default");
            foreach (BoardStatus status in Enum.GetValues(typeof(BoardStatus)))
            {
                Assert.AreEqual(texts["Status_" + status], BoardException.StatusText(status), status.ToString());
                var aboutNoBoard = new BoardException(status);
                Assert.AreEqual(texts["Status_" + status], aboutNoBoard.Message);
                Assert.AreEqual(status, aboutNoBoard.Status);
                Assert.IsNull(aboutNoBoard.BoardNumber);
                var aboutBoard = new BoardException(15, status);
                Assert.AreEqual("board 15: " + texts["Status_" + status], aboutBoard.Message);
                Assert.AreEqual(15, aboutBoard.BoardNumber);
            }
            Assert.AreEqual(texts["default"], new BoardException((BoardStatus)7).Message);
            Assert.AreEqual(texts["default"], new BoardException((BoardStatus)0xFFFF).Message);
        }
    }

    internal static class Wrong
    {
        internal static class BoardAsInt
        {
            [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl)]
            internal static extern ushort Tobrel_Device_Open(int boardNumber);
        }

        internal static class BoardUnsigned
        {
            [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl)]
            internal static extern ushort Tobrel_Device_Open(ushort boardNumber);
        }

        internal static class ResultAsInt
        {
            [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl)]
            internal static extern int Tobrel_Write(short boardNumber, byte outputs);
        }

        internal static class ResultSigned
        {
            [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl)]
            internal static extern short Tobrel_Write(short boardNumber, byte outputs);
        }

        internal static class ResultAsByte
        {
            [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl)]
            internal static extern byte Tobrel_Write(short boardNumber, byte outputs);
        }

        internal static class ByteAsInt
        {
            [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl)]
            internal static extern ushort Tobrel_Write(short boardNumber, int outputs);
        }

        internal static class ByteMarshalledWide
        {
            [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl)]
            internal static extern ushort Tobrel_Write(short boardNumber, [MarshalAs(UnmanagedType.U4)] byte outputs);
        }

        internal static class RefInsteadOfOut
        {
            [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl)]
            internal static extern ushort Tobrel_Read(short boardNumber, ref byte inputs);
        }

        internal static class ArrayInsteadOfOut
        {
            [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl)]
            internal static extern ushort Tobrel_Read(short boardNumber, byte[] inputs);
        }

        internal static class OutUShort
        {
            [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl)]
            internal static extern ushort Tobrel_Read(short boardNumber, out ushort inputs);
        }

        internal static class MissingParameter
        {
            [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl)]
            internal static extern ushort Tobrel_EdgeSet(short boardNumber, byte edgeMask);
        }

        internal static class StdCall
        {
            [DllImport("tobrelio", CallingConvention = CallingConvention.StdCall)]
            internal static extern ushort Tobrel_Write(short boardNumber, byte outputs);
        }

        internal static class OtherLibrary
        {
            [DllImport("tobrelio.dll", CallingConvention = CallingConvention.Cdecl)]
            internal static extern ushort Tobrel_Write(short boardNumber, byte outputs);
        }

        internal static class NoPreserveSig
        {
            [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl, PreserveSig = false)]
            internal static extern ushort Tobrel_Write(short boardNumber, byte outputs);
        }

        internal static class CloseReturnsStatus
        {
            [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl)]
            internal static extern ushort Tobrel_Device_Close(short boardNumber);
        }

        internal static class MisspelledEntryPoint
        {
            [DllImport("tobrelio", EntryPoint = "Tobrel_Writes", CallingConvention = CallingConvention.Cdecl)]
            internal static extern ushort Tobrel_Write(short boardNumber, byte outputs);
        }
    }
}
