using System;

namespace Tobrelio
{
    /// <summary>
    /// A call on a <see cref="Board"/> that has been closed: an
    /// <see cref="ObjectDisposedException"/> that also carries the status the
    /// library gives for a board that is not open,
    /// <see cref="BoardStatus.BadBoard"/>, as every binding does. The message
    /// starts "board 3: the board is closed".
    /// </summary>
    public sealed class BoardClosedException : ObjectDisposedException
    {
        /// <summary>Board <paramref name="boardNumber"/> is closed.</summary>
        public BoardClosedException(int boardNumber)
            : base(typeof(Board).FullName, "board " + boardNumber + ": the board is closed")
        {
            BoardNumber = boardNumber;
        }

        /// <summary>Always <see cref="BoardStatus.BadBoard"/>.</summary>
        public BoardStatus Status
        {
            get { return BoardStatus.BadBoard; }
        }

        /// <summary>The board that is closed.</summary>
        public int BoardNumber { get; private set; }
    }
}
