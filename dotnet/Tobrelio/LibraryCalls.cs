namespace Tobrelio
{
    /// <summary>
    /// The calls of tobrelio.h that <see cref="Board"/> makes, one method each,
    /// with the same widths. The binding makes them through
    /// <see cref="CallGate.Calls"/>, which is <see cref="NativeLibraryCalls"/>;
    /// the tests put a double there that watches the order in which the
    /// binding calls the library (no two calls for one board at once).
    /// </summary>
    internal interface ILibraryCalls
    {
        ushort Open(short boardNumber);

        ushort List(out ushort boards);

        void Close(short boardNumber);

        ushort Write(short boardNumber, byte outputs);

        ushort Read(short boardNumber, out byte inputs);

        ushort EdgeSet(short boardNumber, byte edgeMask, byte edgeParam);

        ushort EdgeRead(short boardNumber, out byte edgeState);
    }

    /// <summary>The calls, made into the loaded library.</summary>
    internal sealed class NativeLibraryCalls : ILibraryCalls
    {
        public ushort Open(short boardNumber)
        {
            return NativeMethods.Tobrel_Device_Open(boardNumber);
        }

        public ushort List(out ushort boards)
        {
            return NativeMethods.Tobrel_Device_List(out boards);
        }

        public void Close(short boardNumber)
        {
            NativeMethods.Tobrel_Device_Close(boardNumber);
        }

        public ushort Write(short boardNumber, byte outputs)
        {
            return NativeMethods.Tobrel_Write(boardNumber, outputs);
        }

        public ushort Read(short boardNumber, out byte inputs)
        {
            return NativeMethods.Tobrel_Read(boardNumber, out inputs);
        }

        public ushort EdgeSet(short boardNumber, byte edgeMask, byte edgeParam)
        {
            return NativeMethods.Tobrel_EdgeSet(boardNumber, edgeMask, edgeParam);
        }

        public ushort EdgeRead(short boardNumber, out byte edgeState)
        {
            return NativeMethods.Tobrel_EdgeRead(boardNumber, out edgeState);
        }
    }
}
