using System;

namespace Tobrelio
{
    /// <summary>
    /// A board number outside 0 to 15, refused before the library is called:
    /// an <see cref="ArgumentOutOfRangeException"/> (ParamName "number") that
    /// also carries the status the library gives for it,
    /// <see cref="BoardStatus.BadBoard"/>, as every binding does. The message
    /// starts "board 16: " and the words of BadBoard.
    /// </summary>
    public sealed class BoardNumberException : ArgumentOutOfRangeException
    {
        /// <summary>Board <paramref name="boardNumber"/> is outside 0 to 15.</summary>
        public BoardNumberException(int boardNumber)
            : base("number", boardNumber, "board " + boardNumber + ": " + BoardException.StatusText(BoardStatus.BadBoard))
        {
            BoardNumber = boardNumber;
        }

        /// <summary>Always <see cref="BoardStatus.BadBoard"/>.</summary>
        public BoardStatus Status
        {
            get { return BoardStatus.BadBoard; }
        }

        /// <summary>The number given.</summary>
        public int BoardNumber { get; private set; }
    }
}
