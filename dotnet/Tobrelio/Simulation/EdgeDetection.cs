using System;

namespace Tobrelio.Simulation
{
    /// <summary>The edge detection last set on a simulated board, as the program passed it to <see cref="Board.SetEdgeDetection"/>.</summary>
    public struct EdgeDetection : IEquatable<EdgeDetection>
    {
        /// <summary>An edge detection of <paramref name="mask"/> and <paramref name="param"/>.</summary>
        public EdgeDetection(byte mask, byte param)
            : this()
        {
            Mask = mask;
            Param = param;
        }

        /// <summary>The lines selected: bit n for line n.</summary>
        public byte Mask { get; private set; }

        /// <summary>The parameter, as the program passed it.</summary>
        public byte Param { get; private set; }

        /// <summary>True when mask and param are equal.</summary>
        public bool Equals(EdgeDetection other)
        {
            return Mask == other.Mask && Param == other.Param;
        }

        /// <summary>True when <paramref name="obj"/> is an equal EdgeDetection.</summary>
        public override bool Equals(object obj)
        {
            return obj is EdgeDetection && Equals((EdgeDetection)obj);
        }

        /// <summary>A hash of mask and param.</summary>
        public override int GetHashCode()
        {
            return (Mask << 8) | Param;
        }

        /// <summary>"mask 0x0F, param 0x01".</summary>
        public override string ToString()
        {
            return string.Format("mask 0x{0:X2}, param 0x{1:X2}", Mask, Param);
        }
    }
}
